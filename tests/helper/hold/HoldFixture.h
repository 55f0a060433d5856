#pragma once
// A push hold over a real desk, a real log and real git for one test: project repositories that
// push through the hold's git environment, as a hosted session's git does, and a remote served by
// `git daemon` on 127.0.0.1 for the sends.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shared/concurrency/OneShot.h"
#include "tests/helper/guard/GuardTestSupport.h"
#include "tests/support/Eventually.h"
#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/guard/FileProjectStore.h"
#include "velmor_helper/guard/GuardGit.h"
#include "velmor_helper/guard/PushHoldEnv.h"
#include "velmor_helper/guard/SessionGuardBook.h"
#include "velmor_helper/hold/HoldGit.h"
#include "velmor_helper/hold/PushHold.h"

namespace velmor::holdtest {

inline const std::string kSession = "0123456789abcdef0123456789abcdef";

// git with an isolated configuration and a fixed author, so every run commits alike.
inline HoldGit::Ran git(const std::string& folder, std::vector<std::string> args,
                        HoldGit::Environment env = GuardGit::processEnvironment()) {
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    for (const char* who : {"GIT_AUTHOR", "GIT_COMMITTER"}) {
        env[std::string(who) + "_NAME"] = "T";
        env[std::string(who) + "_EMAIL"] = "t@example.com";
    }
    return HoldGit::run("/usr/bin/git", args, env, folder, std::chrono::seconds(60));
}

// A git daemon that takes pushes, on a free port of 127.0.0.1, serving the folder `base`.
class GitDaemon {
public:
    explicit GitDaemon(const std::string& base) {
        int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        ::close(s);
        m_pid = ::fork();
        if (m_pid == 0) {
            std::string port = "--port=" + std::to_string(m_port);
            std::string basePath = "--base-path=" + base;
            ::execl("/usr/bin/git", "git", "daemon", "--reuseaddr", "--listen=127.0.0.1", port.c_str(),
                    basePath.c_str(), "--export-all", "--enable=receive-pack", base.c_str(), (char*)nullptr);
            ::_exit(127);
        }
        // Ready once it takes a connection.
        address.sin_port = htons(m_port);
        test::eventually([&] {
            int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            bool up = ::connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
            ::close(c);
            return up;
        });
    }
    ~GitDaemon() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    std::string url(const std::string& repo) const {
        return "git://127.0.0.1:" + std::to_string(m_port) + "/" + repo;
    }

private:
    pid_t m_pid = -1;
    int m_port = 0;
};

struct Hold {
    explicit Hold(PushHold::Timing timing = fastTiming(), std::string gitPath = PushHold::kGitPath)
        : log(std::make_shared<HelperLog>(dir / "logs")) {
        desk->setOnChange([this](const std::vector<CardFacts>&) {});
        auto made = PushHold::make(dir / "root", dir / "work", desk, log, gitPath,
                                   GuardGit::processEnvironment(), timing);
        if (made) hold = made.value();
    }

    static PushHold::Timing fastTiming() {
        PushHold::Timing timing;
        timing.gitLimit = std::chrono::seconds(60);
        timing.rescan = std::chrono::milliseconds(200);
        return timing;
    }

    // A project with `commits` commits on main, ready to push through the hold of `session`.
    std::string project(const std::string& name, int commits, const std::string& first = "one") {
        std::string folder = dir.folder(name);
        git(folder, {"init", "-q", "-b", "main"});
        for (int i = 0; i < commits; ++i) {
            dir.write(name + "/f.txt", std::to_string(i));
            git(folder, {"add", "f.txt"});
            git(folder, {"commit", "-q", "-m", i == 0 ? first : "change " + std::to_string(i)});
        }
        return folder;
    }

    // git push as the hosted session runs it: every address goes into the session's hold folder.
    HoldGit::Ran push(const std::string& project, const std::vector<std::string>& args,
                      const std::string& session = kSession) {
        std::string folder = hold->root() + "/" + session;
        auto env = PushHoldEnv::adding(GuardGit::processEnvironment(), folder).value();
        std::vector<std::string> all = {"push", "-q"};
        all.insert(all.end(), args.begin(), args.end());
        return git(project, all, env);
    }

    // A session folder the hold looks at only when asked: what a test changes in it is seen whole.
    std::string quiet(const std::string& session) {
        std::string folder = hold->root() + "/" + session;
        std::filesystem::create_directories(folder);
        ::chmod(folder.c_str(), 0700);
        return folder;
    }

    std::string head(const std::string& repo, const std::string& ref = "main") {
        auto ran = git(repo, {"rev-parse", ref});
        return ran.succeeded ? ran.stdoutText.substr(0, ran.stdoutText.find('\n')) : "";
    }

    std::vector<CardFacts> cards() { return desk->open(); }

    // Waits until the desk shows `count` cards.
    std::vector<CardFacts> cardsOnceThere(std::size_t count) {
        return cardsOnceThere([count](const std::vector<CardFacts>& open) { return open.size() == count; });
    }
    // Waits until the desk's cards pass `there`.
    std::vector<CardFacts> cardsOnceThere(const std::function<bool(const std::vector<CardFacts>&)>& there) {
        std::vector<CardFacts> open;
        test::eventually([&] {
            hold->settle(std::chrono::seconds(60));
            open = cards();
            return there(open);
        });
        return open;
    }

    // Answers a card and waits for the hold to carry the answer out.
    PushHold::Outcome answer(const std::string& card, CardChoice choice) {
        OneShot<PushHold::Outcome> outcome;
        hold->setOnOutcome(
            [outcome](const PushHold::Item&, const PushHold::Outcome& o) mutable { outcome.set(o); });
        desk->answer(CardAnswerWire{card, choice});
        return outcome.waitFor(std::chrono::seconds(90))
            .value_or(PushHold::Outcome{PushHold::Outcome::Kind::dropped, "no answer"});
    }

    std::string logText() {
        std::ifstream in(log->path());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::vector<std::string> workEntries() {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(hold->work()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    test::TempFolder dir;
    std::shared_ptr<FileProjectStore> store = std::make_shared<FileProjectStore>();
    std::shared_ptr<SessionGuardBook> book =
        std::make_shared<SessionGuardBook>([] { return std::chrono::system_clock::now(); }, nullptr, store);
    std::shared_ptr<ApprovalCardDesk> desk = std::make_shared<ApprovalCardDesk>(book, 30.0);
    std::shared_ptr<HelperLog> log;
    std::shared_ptr<PushHold> hold;
};

}  // namespace velmor::holdtest
