// Drives the helper's session host with the real Claude Code starter, for session_host_e2e_test.py:
// one conversation's turns through a first host, a second host over the same record, and a
// hand-off. Every step prints one JSON line; the record and kept text stay in --chat.
//
//   session_host_probe --home DIR --folder DIR --chat DIR --runs DIR

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <thread>

#include "shared/json/WireJson.h"
#include "tests/support/Eventually.h"
#include "velmor_helper/claude/ClaudeCodeFind.h"
#include "velmor_helper/claude/ClaudeCodeStarter.h"
#include "velmor_helper/host/SessionHost.h"

// The main thread fills one Probe, lets a runner thread run its io_context, and then works through
// the steps in order, blocking on a future whenever it needs a coroutine's result. Both hosts
// share the start function, the record and the kept text, so the second picks up what the first
// left on disk. A turn that does not end "done" sets the exit status to 1, which skips the turns
// after it but not the stopping of the host in use.
extern char** environ;

using namespace velmor;
using nlohmann::json;

namespace {

void print(const json& line) {
    std::cout << wire::encode(line) << std::endl;
}

struct Probe {
    asio::io_context io;
    // Keeps io.run() from returning while no coroutine is pending between two steps. It is built
    // from io, so it has to stay declared after it.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    ClaudeCodeStarter starter;
    SessionSpec spec;

    // Static, with its arguments by value, so the coroutine's frame owns them while it is
    // suspended; only self must outlive it. A failed start comes back as the error's text, a good
    // one as the session.
    static asio::awaitable<SessionHost::Started> start(Probe* self, SessionSpec spec,
                                                       std::optional<SessionID> resume) {
        auto made = self->starter.start(self->io.get_executor(), spec, resume);
        if (auto* error = std::get_if<AgentSeamError>(&made)) co_return error->description();
        co_return std::get<std::shared_ptr<AgentSession>>(made);
    }
    // Takes copies for the same reason as start. The optional gives co_spawn a result it can
    // default-construct, which it needs beside an exception; after a normal return it holds a
    // value, so turn can dereference it.
    static asio::awaitable<std::optional<Result<HostTurn, HostFailure>>> sending(
        std::shared_ptr<SessionHost> host, TalkID talk, SessionSpec spec, Turn turn) {
        co_return co_await host->send(std::move(talk), std::move(spec), std::move(turn));
    }

    // One turn, its events drained; false when the send was refused or the turn did not end done.
    bool turn(const std::shared_ptr<SessionHost>& host, const std::string& step, const std::string& text) {
        // get() blocks until the runner thread has finished the send, so calling this on that
        // thread would deadlock.
        auto sent = *asio::co_spawn(io, sending(host, *TalkID::make("chat-e2e"), spec, Turn{text, {}}),
                                    asio::use_future)
                         .get();
        if (!sent) {
            print({{"step", step}, {"refused", describe(sent.failure())}});
            return false;
        }
        std::string reason;
        bool started = false;
        // The 120 seconds limit the wait for each event, not for the whole turn. Reading goes on
        // past Ended until nextFor gives nothing; if no Ended came, reason stays empty and the
        // turn counts as failed.
        while (auto event = sent->events->nextFor(std::chrono::seconds(120))) {
            if (event->is<AgentEvent::Started>()) started = true;
            if (auto* ended = event->as<AgentEvent::Ended>())
                reason = std::string(ended->end.reason.caseName());
        }
        print(
            {{"step", step}, {"fromKeptText", sent->fromKeptText}, {"started", started}, {"reason", reason}});
        return reason == "done";
    }
    void wait(asio::awaitable<void> operation) {
        asio::co_spawn(io, std::move(operation), asio::use_future).get();
    }
};

}  // namespace

int main(int argc, char** argv) {
    std::string home, folder, chat, runs;
    // Flags are read in pairs: a last flag without a value is dropped, an unknown pair is ignored,
    // and a repeated flag keeps its last value.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string arg = argv[i];
        if (arg == "--home") home = argv[i + 1];
        if (arg == "--folder") folder = argv[i + 1];
        if (arg == "--chat") chat = argv[i + 1];
        if (arg == "--runs") runs = argv[i + 1];
    }
    if (home.empty() || folder.empty() || chat.empty() || runs.empty()) {
        std::cerr << "usage: session_host_probe --home DIR --folder DIR --chat DIR --runs DIR\n";
        return 2;
    }
    auto program = ClaudeCodeFind::program(home);
    if (!program) {
        std::cerr << "Claude Code was not found under " << home << "\n";
        return 1;
    }
    Probe probe;
    probe.starter.sessionsFolder = runs;
    probe.starter.doorConfigFile = chat + "/talk-mcp.json";
    probe.starter.actingMCPConfigFile = chat + "/worn-mcp.json";
    for (char** e = environ; *e; ++e) {
        // Split at the first '=' only: "A=b=c" gives the name A and the value "b=c".
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos)
            probe.starter.baseEnvironment[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    probe.spec.kind = SessionSpec::Kind::talking;
    probe.spec.program = *program;
    probe.spec.life = LifeID{"life-e2e"};
    probe.spec.folder = folder;
    probe.spec.persona = InstructionText{"You are the session host's e2e persona."};
    probe.spec.brake.timeLimit = std::chrono::seconds(120);

    // Started once the starter and the spec are filled in, so the coroutines read them without a
    // lock.
    std::thread runner([&] { probe.io.run(); });
    std::string why;
    auto record = HostRecord::over(chat + "/record", &why);
    auto kept = KeptText::over(chat + "/kept", &why);
    if (!record || !kept) {
        std::cerr << "cannot make the chat folder: " << why << "\n";
        return 1;
    }
    // A plain lambda, not a coroutine: the captured reference is used only during the call, and
    // Probe::start's frame keeps the rest.
    auto start = [&probe](SessionSpec spec, std::optional<SessionID> resume) {
        return Probe::start(&probe, std::move(spec), std::move(resume));
    };
    auto limits = [] { return SpendLimits{{}, {}, {}, 60, 300}; };
    int status = 0;
    {
        auto first = SessionHost::make(probe.io.get_executor(), start, *record, *kept, limits);
        // The || skips the second turn when the first fails; stopAll runs either way.
        if (!probe.turn(first, "first", "Remember the word heliotrope.") ||
            !probe.turn(first, "second", "And a second turn."))
            status = 1;
        probe.wait(first->stopAll());
    }
    if (status == 0) {
        auto second = SessionHost::make(probe.io.get_executor(), start, *record, *kept, limits);
        if (!probe.turn(second, "resumed", "A turn in a new host.")) status = 1;
        probe.wait(second->stop(*TalkID::make("chat-e2e")));
        probe.wait(second->forgetSession(*TalkID::make("chat-e2e")));
        if (status == 0 && !probe.turn(second, "handed-off", "Back from the terminal.")) status = 1;
        probe.wait(second->stopAll());
    }
    // The stopped sessions' last lines land once their processes are gone: one "gone" a launch.
    test::eventually([&] {
        // Opened anew on each try, to see lines added since the last one.
        std::ifstream in(chat + "/record/record.jsonl");
        int launches = 0, gone = 0;
        for (std::string line; std::getline(in, line);) {
            // Parsing without exceptions: a half-written last line is no object and counts as
            // neither event.
            const json parsed = json::parse(line, nullptr, false);
            const std::string event = parsed.is_object() ? parsed.value("event", "") : "";
            launches += event == "launch";
            gone += event == "gone";
        }
        // Without launches > 0 a missing or empty record would pass as 0 >= 0.
        return launches > 0 && gone >= launches;
    });
    probe.work.reset();
    // stop() makes run() return even with handlers still pending, so the join after it can finish.
    probe.io.stop();
    runner.join();
    print({{"step", "finished"}, {"status", status}});
    return status;
}
