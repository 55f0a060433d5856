// Runs the real Claude Code through the helper's own classes, as a talking run in stream-json
// mode, and prints every agent event as one JSON line for claude_adapter_e2e_test.py.
//
//   claude_adapter_probe --home DIR --folder DIR --run DIR --persona TEXT [--resume ID]
//                        [--image PATH]... TURN...
//
// Claude Code is found the way the helper finds it (fixed places under --home). Each TURN is sent
// after the previous one ended; the images go with the last turn. The environment is the probe's
// own, passed through the child-environment rules.

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <cstring>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "shared/json/WireJson.h"
#include "velmor_helper/claude/ClaudeCodeCommand.h"
#include "velmor_helper/claude/ClaudeCodeFind.h"
#include "velmor_helper/claude/ClaudeCodeSession.h"
#include "velmor_helper/claude/ClaudeCodeSettings.h"

extern char** environ;

using namespace velmor;
using nlohmann::json;

namespace {

// std::endl flushes after each object, so a test reading through a pipe sees an event when it
// happens and not when a buffer fills.
void print(const json& line) {
    std::cout << wire::encode(line) << std::endl;
}

// Each as<> yields a value only for the case the event holds, so a line carries the case name plus
// that case's own fields. A case without a branch here prints its name alone.
json describe(const AgentEvent& event) {
    json out = {{"event", event.caseName()}};
    if (auto e = event.as<AgentEvent::Started>()) out["session"] = e->session.rawValue;
    if (auto e = event.as<AgentEvent::Text>()) out["text"] = e->text;
    if (auto e = event.as<AgentEvent::Thinking>()) out["text"] = e->text;
    if (auto e = event.as<AgentEvent::Call>())
        out["tool"] = e->call.agentName, out["kind"] = e->call.kind.caseName();
    if (auto e = event.as<AgentEvent::ToolResult>()) out["id"] = e->id, out["failed"] = e->failed;
    if (auto e = event.as<AgentEvent::Unknown>()) out["text"] = e->text;
    if (auto e = event.as<AgentEvent::Ended>()) {
        out["reason"] = e->end.reason.caseName();
        out["why"] = e->end.reason.why();
        out["final"] = e->end.finalText;
        // The key is left out, not set to null, when the run ended without a session.
        if (e->end.session) out["session"] = e->end.session->rawValue;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    std::string home, folder, run, persona;
    std::optional<std::string> resume;
    std::vector<std::string> images, turns;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Steps i past the value it takes, so the loop does not read that value again as a turn. A
        // flag that comes last gets an empty string. An argument that matches no flag becomes a
        // turn, a misspelt flag included.
        auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (arg == "--home")
            home = value();
        else if (arg == "--folder")
            folder = value();
        else if (arg == "--run")
            run = value();
        else if (arg == "--persona")
            persona = value();
        else if (arg == "--resume")
            resume = value();
        else if (arg == "--image")
            images.push_back(value());
        else
            turns.push_back(arg);
    }
    // An empty persona is accepted; the three folders and at least one turn are required.
    if (home.empty() || folder.empty() || run.empty() || turns.empty()) {
        std::cerr << "usage: claude_adapter_probe --home DIR --folder DIR --run DIR --persona TEXT TURN...\n";
        return 2;
    }

    auto program = ClaudeCodeFind::program(home);
    if (!program) {
        std::cerr << "Claude Code was not found under " << home << "\n";
        return 1;
    }
    auto tooOld = ClaudeCodeFind::tooOld(*program);
    // The version check is only reported: a program counted as too old is still started.
    print({{"event", "program"},
           {"path", program->url},
           {"version", program->version},
           {"tooOld", tooOld ? json(*tooOld) : json(nullptr)}});

    ClaudeCodeCommand command;
    command.executable = program->url;
    command.settingsFile = run + "/settings.json";
    command.mcpConfigFile = run + "/mcp.json";
    // The command names descriptor 3 in place of a file on disk; the text itself travels in
    // launch.persona.
    command.personaFile = "/dev/fd/3";
    command.resumeID = resume;
    // Both streams are temporaries that close at the end of their statement, so the files are
    // complete before the session is created. The --run folder must already exist, since ofstream
    // makes no folders.
    std::ofstream(command.settingsFile) << ClaudeCodeSettings::talking(folder, std::nullopt, false);
    std::ofstream(command.mcpConfigFile) << R"({"mcpServers":{}})";

    ClaudeCodeLaunch::Environment base;
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // Splits at the first equals sign only, so "A=b=c" is kept as A with the value "b=c". An
        // entry without one is skipped.
        auto eq = entry.find('=');
        if (eq != std::string::npos) base[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    ClaudeCodeLaunch launch;
    launch.argv = command.talkingRun();
    launch.folder = folder;
    launch.environment = ClaudeCodeLaunch::buildEnvironment(base, {});
    launch.persona = persona;
    // The process id keeps the tags of probes running at the same time apart.
    launch.tag = "E2E-PROBE-" + std::to_string(::getpid());

    asio::io_context io;
    // Without the guard, run() would return as soon as it had nothing to do, and coroutines
    // spawned later would never run. It needs its own thread because this one blocks on their
    // futures.
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    int status = 0;
    auto made = ClaudeCodeSession::create(io.get_executor(), launch, std::chrono::seconds(120));
    if (!made) {
        print({{"event", "startFailed"}, {"why", made.status().message()}});
        status = 1;
    } else {
        auto session = made.value();
        for (std::size_t t = 0; t < turns.size() && status == 0; ++t) {
            Turn turn{turns[t], t + 1 == turns.size() ? images : std::vector<std::string>{}};
            // A value here means the turn was refused, so there is no answer to wait for and the
            // remaining turns are dropped.
            auto refused = asio::co_spawn(io, session->send(turn), asio::use_future).get();
            if (refused) {
                print({{"event", "sendFailed"}, {"why", refused->description()}});
                status = 1;
                break;
            }
            // The 120 seconds apply to each wait for an event, not to the whole turn. Leaving at
            // Ended keeps the next turn from being sent while this one is still answering.
            while (auto event = session->events()->nextFor(std::chrono::seconds(120))) {
                print(describe(*event));
                if (event->is<AgentEvent::Ended>()) break;
            }
        }
        // Reached after a refused send too. Stopping comes before the drain below, which prints
        // what is still queued until the stream gives nothing more, and only then is finished()
        // asked.
        asio::co_spawn(io, session->stop(), asio::use_future).get();
        while (auto event = session->events()->nextFor(std::chrono::seconds(30))) print(describe(*event));
        print({{"event", "finished"}, {"streamDone", session->events()->finished()}});
    }
    // The guard must go before the join: while it is held, run() does not return and the join
    // would wait forever.
    work.reset();
    runner.join();
    // Only a failed start or a refused send makes this 1. How a turn ended shows in its printed
    // reason, not in the exit status.
    return status;
}
