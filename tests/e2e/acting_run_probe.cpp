// An acting run of the real Claude Code through the helper's starter, as the helper would host it:
// a real shim door whose guard book lets every call pass (standing for a guard fault, so only the
// sandbox holds), the guard plugin, the ask server, the sweep and the run's canaries. Prints each
// door call and agent event as one JSON line; stdin takes "send TEXT", "sendhex HEX", "stop" and
// "quit".
//
//   acting_run_probe --home DIR --folder DIR --project DIR --helper PATH --sweep PATH
//                    --canaries DIR [--time-limit S] [--starts N] [--guard]
//
// With --guard the door has the helper's own guard book and card desk instead: each change of the
// open cards prints as one "cards" line, and stdin also takes "answer CARD once|no". The session is
// then guarded as the helper guards it: each tool result waits for its check, and the git folders
// below the project are looked at after each tool (their log lines print as "gitLook").
//
// With --starts N it times N cold starts instead (spawn to canary at the door) and prints them.
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "shared/concurrency/OneShot.h"

#include "shared/json/RecordCoding.h"
#include "velmor_helper/chat/ChatMaker.h"
#include "velmor_helper/chat/GitFolderAsk.h"
#include "velmor_helper/claude/ClaudeCodeFind.h"
#include "velmor_helper/claude/ClaudeCodeStarter.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/guard/GuardedSession.h"
#include "velmor_helper/guard/SessionGuardBook.h"

extern char** environ;

namespace velmor {
namespace {

std::mutex printLock;

void report(const nlohmann::json& line) {
    std::lock_guard guard(printLock);
    std::cout << line.dump() << std::endl;
}

class PassingBook final : public GuardBook {
public:
    bool canary(const std::string& session) override {
        report({{"event", "canary"}, {"session", session}});
        std::lock_guard hold(m_lock);
        if (m_onCanary) m_onCanary(session);
        return true;
    }
    void onCanary(std::function<void(const std::string&)> callback) {
        std::lock_guard hold(m_lock);
        m_onCanary = std::move(callback);
    }
    GuardVerdict decide(const std::string&, const GuardRequest& request) override {
        report({{"event", "guard"}, {"tool", request.tool}, {"command", request.command.value_or("")}});
        return GuardVerdict::allow();
    }
    ProjectStore* store() override { return nullptr; }

private:
    std::mutex m_lock;
    std::function<void(const std::string&)> m_onCanary;
};

// The helper's own guard, its decisions printed as the passing book prints them.
class ReportingBook final : public SessionGuardBook {
public:
    ReportingBook() : SessionGuardBook([] { return std::chrono::system_clock::now(); }, nullptr, nullptr) {}
    bool canary(const std::string& session) override {
        report({{"event", "canary"}, {"session", session}});
        return SessionGuardBook::canary(session);
    }
    GuardVerdict decide(const std::string& session, const GuardRequest& request) override {
        report({{"event", "guard"}, {"tool", request.tool}, {"command", request.command.value_or("")}});
        return SessionGuardBook::decide(session, request);
    }
};

class AllowingDesk final : public CardDesk {
public:
    void setOnChange(Change) override {}
    std::vector<CardFacts> open() override { return {}; }
    bool answer(const CardAnswerWire&) override { return false; }
    ApproveReply approve(const std::string&, const GuardRequest&) override { return {true, ""}; }
    void closeSession(const std::string&) override {}
    double wait() const override { return 180; }
};

std::string option(int argc, char** argv, const std::string& name) {
    for (int i = 1; i + 1 < argc; ++i)
        if (argv[i] == name) return argv[i + 1];
    return {};
}

nlohmann::json describe(const AgentEvent& event) {
    nlohmann::json out = {{"event", event.caseName()}};
    if (auto e = event.as<AgentEvent::Text>()) out["text"] = e->text;
    if (auto e = event.as<AgentEvent::Call>()) out["tool"] = e->call.agentName;
    if (auto e = event.as<AgentEvent::ToolResult>()) out["id"] = e->id, out["failed"] = e->failed;
    if (auto e = event.as<AgentEvent::Ended>()) {
        out["reason"] = e->end.reason.caseName();
        out["why"] = e->end.reason.why();
        out["final"] = e->end.finalText;
    }
    return out;
}

int probe(int argc, char** argv) {
    const std::string home = option(argc, argv, "--home"), folder = option(argc, argv, "--folder");
    const std::string project = option(argc, argv, "--project"), helper = option(argc, argv, "--helper");
    const std::string sweep = option(argc, argv, "--sweep"), canaries = option(argc, argv, "--canaries");
    const std::string limit = option(argc, argv, "--time-limit");
    if (home.empty() || folder.empty() || project.empty() || helper.empty() || sweep.empty() ||
        canaries.empty()) {
        std::fprintf(stderr,
                     "usage: acting_run_probe --home DIR --folder DIR --project DIR --helper PATH "
                     "--sweep PATH --canaries DIR [--time-limit S]\n");
        return 2;
    }
    auto program = ClaudeCodeFind::program(home);
    if (!program) {
        std::fprintf(stderr, "no Claude Code under %s\n", home.c_str());
        return 1;
    }
    auto log = std::make_shared<HelperLog>(folder + "-logs");
    const bool guarded = std::find(argv, argv + argc, std::string("--guard")) != argv + argc;
    auto book = std::make_shared<PassingBook>();
    auto realBook = std::make_shared<ReportingBook>();
    std::shared_ptr<ApprovalCardDesk> realDesk;
    if (guarded) {
        realDesk = std::make_shared<ApprovalCardDesk>(realBook, 180.0);
        realDesk->setOnChange([](const std::vector<CardFacts>& cards) {
            auto list = nlohmann::json::array();
            for (const auto& card : cards) list.push_back(card.toJson());
            report({{"event", "cards"}, {"cards", list}});
        });
    }
    auto opened = guarded ? ShimDoor::open(folder, log, realBook, realDesk)
                          : ShimDoor::open(folder, log, book, std::make_shared<AllowingDesk>());
    if (!opened) {
        std::fprintf(stderr, "the door did not open: %s\n", opened.status().message().c_str());
        return 1;
    }
    auto door = opened.value();
    door->start();
    const std::string session = "ac71960000000000000000000000abcd";
    auto hookup = door->issue(session);
    if (!hookup) return 1;
    if (guarded) {
        GuardSetup setup;
        setup.denied = {folder};
        setup.home = home;
        setup.writeRoots = {project};
        realBook->open(session, setup);
    }

    // The helper's own starter, with this run's sweep and canary folder.
    ClaudeCodeStarter starter = ChatMaker::starter(folder, helper, {}, 180.0);
    starter.sweepProgram = sweep;
    starter.canaryFolder = canaries;

    SessionSpec spec;
    spec.kind = SessionSpec::Kind::acting;
    spec.program = *program;
    spec.folder = project;
    spec.edges.writeRoots = {project};
    spec.edges.denyRead = {folder};
    spec.guardHookup = hookup.value();
    spec.askHookup = hookup.value();
    spec.persona = {"You are a test."};
    spec.brake.timeLimit = std::chrono::seconds(limit.empty() ? 300 : std::stoi(limit));

    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    if (auto starts = option(argc, argv, "--starts"); !starts.empty()) {
        // Cold starts: from the spawn to the canary at the door, one run at a time.
        std::vector<double> millis;
        for (int i = 0; i < std::stoi(starts); ++i) {
            char id[33];
            std::snprintf(id, sizeof id, "c01d%028x", i);
            auto issued = door->issue(id);
            if (!issued) return 1;
            spec.guardHookup = spec.askHookup = issued.value();
            OneShot<std::chrono::steady_clock::time_point> seen;
            book->onCanary([seen, want = std::string(id)](const std::string& session) mutable {
                if (session == want) seen.set(std::chrono::steady_clock::now());
            });
            auto begin = std::chrono::steady_clock::now();
            auto run = starter.start(io.get_executor(), spec, std::nullopt);
            auto* agent = std::get_if<std::shared_ptr<AgentSession>>(&run);
            if (!agent) return 1;
            if (!seen.waitFor(std::chrono::seconds(5))) {
                // Some versions start their hooks only with the first turn.
                asio::co_spawn(io, (*agent)->send(Turn{"hello", {}}), asio::use_future).get();
            }
            auto at = seen.waitFor(std::chrono::seconds(20));
            millis.push_back(at ? std::chrono::duration<double, std::milli>(*at - begin).count() : 1e9);
            asio::co_spawn(io, (*agent)->stop(), asio::use_future).get();
            while ((*agent)->events()->nextFor(std::chrono::seconds(30))) {
            }
            door->revoke(id);
        }
        auto sorted = millis;
        std::sort(sorted.begin(), sorted.end());
        auto at = [&](double q) {
            return sorted[std::min(sorted.size() - 1, std::size_t(q * sorted.size()))];
        };
        report({{"coldStartMs", millis}, {"p50", at(0.5)}, {"p95", at(0.95)}});
        door->close();
        work.reset();
        runner.join();
        return 0;
    }
    std::shared_ptr<GitFolderAsk> gitAsk;
    if (guarded)
        gitAsk = GitFolderAsk::make({.book = realBook,
                                     .desk = realDesk,
                                     .undoer = {},
                                     .say =
                                         [](const std::string& line) {
                                             report({{"event", "gitLook"}, {"line", line}});
                                         }},
                                    session, project, {project});
    auto started = starter.start(io.get_executor(), spec, std::nullopt);
    if (auto* error = std::get_if<AgentSeamError>(&started)) {
        report({{"event", "startFailed"}, {"why", error->description()}});
        work.reset();
        runner.join();
        return 0;
    }
    auto agent = std::get<std::shared_ptr<AgentSession>>(started);
    if (guarded)
        agent = GuardedSession::make(io.get_executor(), agent, realBook, session, 1.0, 30.0,
                                     [gitAsk](const std::string& tool) { gitAsk->afterTool(tool); });
    report({{"event", "running"},
            {"session", session},
            {"keys", door->keyPath(session)},
            {"guardHook", starter.guardHookProgram.value_or("")}});
    std::thread events([agent] {
        while (auto event = agent->events()->nextFor(std::chrono::hours(1))) report(describe(*event));
        report({{"event", "streamEnded"}});
    });
    for (std::string line; std::getline(std::cin, line);) {
        if (line.rfind("send ", 0) == 0 || line.rfind("sendhex ", 0) == 0) {
            // "sendhex" carries a prompt of several lines, its bytes in hexadecimal.
            std::string text = line.substr(line.find(' ') + 1);
            if (line.rfind("sendhex ", 0) == 0) {
                std::string bytes;
                for (std::size_t at = 0; at + 1 < text.size(); at += 2)
                    bytes += static_cast<char>(std::stoi(text.substr(at, 2), nullptr, 16));
                text = bytes;
            }
            asio::co_spawn(io, agent->send(Turn{text, {}}), asio::use_future).get();
        } else if (line == "stop") {
            asio::co_spawn(io, agent->stop(), asio::use_future).get();
            report({{"event", "stopped"}});
        } else if (line.rfind("answer ", 0) == 0 && realDesk) {
            std::istringstream words(line.substr(7));
            std::string id, choice;
            words >> id >> choice;
            bool ok =
                realDesk->answer(CardAnswerWire{id, choice == "once" ? CardChoice::Once : CardChoice::No});
            report({{"event", "answered"}, {"card", id}, {"ok", ok}});
        } else if (line == "quit") {
            break;
        }
    }
    if (realDesk) realDesk->closeSession(session);
    asio::co_spawn(io, agent->stop(), asio::use_future).get();
    events.join();
    door->close();
    work.reset();
    runner.join();
    return 0;
}

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) {
    return velmor::probe(argc, argv);
}
