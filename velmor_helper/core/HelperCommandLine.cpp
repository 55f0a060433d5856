/*
 * Turns the first argument into a call of one sub-command and that call's result into the exit
 * status. main gathers the arguments and the program path into one HelperProcess, and the handlers
 * read their own options from its argument list with HelperProcess::value. Usage errors go through
 * HelperProcess::fail, which ends the process, so the code after such a check can rely on the
 * values being there. The diagnostics write their answer to standard output and flush it before
 * they return.
 */
#include "velmor_helper/core/HelperCommandLine.h"

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "velmor_helper/core/HelperService.h"
#include "velmor_helper/door/ShimClient.h"
#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/PushHoldEnv.h"
#include "velmor_helper/guardhook/GuardShim.h"
#include "velmor_helper/tools/AskShim.h"
#include "velmor_helper/tools/DoorShim.h"

extern char** environ;

namespace velmor {

int HelperCommandLine::main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    ::signal(SIGHUP, SIG_IGN);
    HelperProcess process;
    for (int i = 1; i < argc; ++i) process.argv.emplace_back(argv[i]);
    process.me = HelperProcess::ownPath(argc > 0 ? argv[0] : "velmor-helper");
    return dispatch(process);
}

std::string HelperCommandLine::versionLine(const std::string& me) {
    // A path may hold bytes that are not UTF-8. With the replace handler, dump puts a replacement
    // character in their place, where the default handler would throw.
    return "{\"helper\": 2, \"executable\": " +
           nlohmann::json(me).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "}";
}

int HelperCommandLine::dispatch(const HelperProcess& process) {
    // fail does not return, so front() below is reached only with at least one argument.
    if (process.argv.empty()) HelperProcess::fail(kUsage, 2);
    const std::string& word = process.argv.front();
    if (word == "version") {
        std::string line = versionLine(process.me) + "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (word == "guard") return GuardShim::parent(process.argv, process.me);
    if (word == "guard-check") return GuardShim::child(process.argv);
    if (word == "ask") {
        int status = AskShim::run(process.argv);
        // Calls still waiting on their threads are abandoned with the process, not unwound.
        ::_exit(status);
    }
    if (word == "door") return DoorShim::run(process.argv);
    if (word == "hold-check") return holdCheck(process);
    if (word == "shim-ping") return shimPing(process);
    if (word == "run") return run(process);
    HelperProcess::fail(kUsage, 2);
}

int HelperCommandLine::holdCheck(const HelperProcess& process) {
    static const char* kUsageLine = "usage: hold-check env --folder F | decide --cwd DIR --command TEXT";
    static const char* kEnvUsage =
        "usage: hold-check env --folder ABSOLUTE-FOLDER (no quote, tab, newline or percent)";
    const auto& argv = process.argv;
    if (argv.size() < 2) HelperProcess::fail(kUsageLine, 2);
    if (argv[1] == "env") {
        auto folder = HelperProcess::value(argv, "--folder");
        if (!folder) HelperProcess::fail(kEnvUsage, 2);
        PushHoldEnv::Environment own;
        // The split is at the first equals sign, so A=b=c gives the name A and the value b=c. An
        // entry without an equals sign is left out.
        for (char** entry = environ; entry && *entry; ++entry) {
            std::string text = *entry;
            auto equals = text.find('=');
            if (equals != std::string::npos) own.emplace(text.substr(0, equals), text.substr(equals + 1));
        }
        auto added = PushHoldEnv::adding(own, *folder);
        if (!added) HelperProcess::fail(kEnvUsage, 2);
        std::string out;
        // The map is sorted by name already.
        for (const auto& [name, value] : *added) {
            // Prints only GIT_CONFIG_ names that are new or have another value than in this
            // process's own environment. When the count goes from 1 to 2, GIT_CONFIG_COUNT is
            // printed and an unchanged GIT_CONFIG_KEY_0 is not.
            if (name.rfind("GIT_CONFIG_", 0) != 0) continue;
            auto before = own.find(name);
            if (before != own.end() && before->second == value) continue;
            out += name + "\t" + value + "\n";
        }
        std::fwrite(out.data(), 1, out.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    if (argv[1] == "decide") {
        auto cwd = HelperProcess::value(argv, "--cwd");
        auto command = HelperProcess::value(argv, "--command");
        if (!cwd || !command)
            HelperProcess::fail("usage: hold-check decide --cwd DIR --command TEXT [--hold FOLDER]", 2);
        // The request is built by hand as a Bash command, with pushes held, and goes straight to
        // the guard's rules. Without --hold the context simply has no hold folder.
        GuardRequest request;
        request.kind = GuardRequest::Kind::Command;
        request.tool = "Bash";
        request.command = *command;
        request.cwd = *cwd;
        GuardContext context;
        context.holdsPushes = true;
        context.holdFolder = HelperProcess::value(argv, "--hold");
        GuardVerdict verdict = GuardRules::decide(request, context);
        std::string line;
        switch (verdict.kind) {
            case GuardVerdict::Case::Pass:
                line = "pass";
                break;
            case GuardVerdict::Case::Allow:
                line = "allow";
                break;
            case GuardVerdict::Case::Ask:
                // An Ask verdict without a question still prints its word, with nothing after the
                // colon.
                line = "ask: " + (verdict.question ? verdict.question->line() : std::string());
                break;
            case GuardVerdict::Case::Deny:
                line = "deny: " + verdict.message;
                break;
        }
        line += "\n";
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fflush(stdout);
        return 0;
    }
    HelperProcess::fail(kUsageLine, 2);
}

int HelperCommandLine::shimPing(const HelperProcess& process) {
    const auto& argv = process.argv;
    auto folder = HelperProcess::value(argv, "--folder");
    auto session = HelperProcess::value(argv, "--session");
    auto key = HelperProcess::value(argv, "--key");
    if (!folder || !session || !key)
        HelperProcess::fail("usage: shim-ping --folder HELPERFOLDER --session ID --key FILE", 2);
    auto secret = ShimClient::secret(*key);
    if (!secret) HelperProcess::fail("the key file cannot be read", 3);
    // A failed ping of either sort ends with status 4. A refusal prints its reason, and another
    // failure prints its description.
    if (auto pinged = ShimClient::ping(*folder, *session, *secret); !pinged) {
        const auto& failure = pinged.failure();
        bool refusal = failure.kind() == HelperWire::Failure::Kind::Refused;
        HelperProcess::fail("refused: " + (refusal ? failure.reason() : failure.description()), 4);
    }
    std::fputs("ok\n", stdout);
    std::fflush(stdout);
    return 0;
}

int HelperCommandLine::run(const HelperProcess& process) {
    static const std::string kSuffix = "/velmor-helper.sock";
    // The path must be absolute and end in the suffix, whose leading slash makes the file name
    // match whole: /run/a/velmor-helper.sock passes, /run/a/my-velmor-helper.sock does not. The
    // length test has to come before compare, because for a shorter path the subtraction would
    // wrap round and compare would throw.
    auto socket = HelperProcess::value(process.argv, "--socket");
    // Checked before a byte of standard input is read.
    if (!socket || socket->empty() || socket->front() != '/' || socket->size() < kSuffix.size() ||
        socket->compare(socket->size() - kSuffix.size(), kSuffix.size(), kSuffix) != 0)
        HelperProcess::fail("usage: run --socket /PATH/velmor-helper.sock", 2);
    // Control does not come back from here: HelperService::run ends the process on each of its
    // paths.
    HelperService::run(process, *socket);
}

}  // namespace velmor
