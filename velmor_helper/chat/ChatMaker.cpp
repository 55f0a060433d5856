/*
 * A chat host is put together here from plain values and services that already exist. starter()
 * gathers the paths, environment and callbacks a session launch needs; make() adds the callback
 * that lists hosted sessions, then packs everything into the setup and services for
 * HelperChatHost::make, whose failure is passed on as it is. The callbacks hold copies of what
 * they use, so the input need not outlive the call.
 */
#include "velmor_helper/chat/ChatMaker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "shared/guard/GuardLocal.h"
#include "velmor_helper/chat/HelperChatHost.h"
#include "velmor_helper/claude/ClaudeCodeFind.h"
#include "velmor_helper/claude/HostedSessions.h"
#include "velmor_helper/door/ScopedDoorService.h"
#include "velmor_helper/guard/ApprovalCardDesk.h"
#include "velmor_helper/guard/PushHoldEnv.h"
#include "velmor_helper/guard/SessionGuardBook.h"
#include "velmor_helper/guard/WebAddress.h"
#include "velmor_helper/guardhook/ClaudeCodeGuard.h"
#include "velmor_helper/tools/ClaudeCodeAsk.h"
#include "velmor_helper/tools/ClaudeCodeDoor.h"

// Declared outside the namespace so that it names the C library's variable; inside, it would
// declare a different one.
extern char** environ;

namespace velmor::ChatMaker {

namespace {

// "/opt/bin/helper" gives "/opt/bin", and "/helper" gives "/" where a plain cut would leave an
// empty string.
std::string folderOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos || slash == 0 ? "/" : path.substr(0, slash);
}

bool isFile(const std::string& path) {
    struct stat status {};
    // stat follows links, so a link to a regular file counts; a folder or a missing path does not.
    return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

ClaudeCodeStarter starter(const std::string& helperFolder, const std::string& helperProgram,
                          const std::vector<std::string>& denied, double cardWait) {
    ClaudeCodeStarter starter;
    starter.sessionsFolder = helperFolder + "/sessions";
    starter.doorConfigFile = helperFolder + "/chat/talk-mcp.json";
    starter.actingMCPConfigFile = helperFolder + "/chat/worn-mcp.json";
    starter.helperFolders = {helperFolder};
    for (const auto& place : denied) {
        // The helper's own folder is already in the list, so a denied place equal to it, or named
        // twice, is added once.
        if (std::find(starter.helperFolders.begin(), starter.helperFolders.end(), place) ==
            starter.helperFolders.end())
            starter.helperFolders.push_back(place);
    }
    // The sweep ships beside the helper.
    const std::string sweep = folderOf(helperProgram) + "/velmor-sweep";
    // Without such a file the starter's sweep setting keeps its default. The hook program below is
    // handled the same way.
    if (isFile(sweep)) starter.sweepProgram = sweep;
    starter.guardProgram = helperProgram;
    // So does the guard's hook program, which starts faster than the helper before each tool call.
    const std::string guardHook = folderOf(helperProgram) + "/velmor-guard-hook";
    if (isFile(guardHook)) starter.guardHookProgram = guardHook;
    starter.canaryFolder = ChatInput::kCanaryFolder;
    starter.promptTool = std::string(ChatInput::kPromptTool);
    starter.askWait = cardWait;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string text(*entry);
        // Split at the first "=", so "A=b=c" gives the name "A" and the value "b=c". An entry
        // without "=" is skipped.
        auto eq = text.find('=');
        if (eq != std::string::npos) starter.baseEnvironment[text.substr(0, eq)] = text.substr(eq + 1);
    }
    starter.parts.guardFiles = [](const std::string& program, const std::string& plugin,
                                  const nlohmann::json& local) {
        std::vector<ClaudeCodeStarter::GuardFile> out;
        auto decoded = GuardLocal::fromJson(local);
        // Settings that cannot be decoded give an empty list, not a guard built from partial
        // values.
        if (!decoded) return out;
        for (const auto& [relative, bytes] : ClaudeCodeGuard::files(program, plugin, *decoded).files)
            out.push_back({relative, bytes});
        return out;
    };
    starter.parts.askMcpFile = [](const std::optional<std::string>& base, const std::string& program,
                                  const std::string& plugin, const std::string& sha) {
        return ClaudeCodeAsk::mcpFile(base, program, plugin, sha);
    };
    starter.parts.doorMcpFile = [](const std::optional<std::string>& base, const std::string& program,
                                   const std::string& doorFolder, const std::string& sha, bool hands) {
        return ClaudeCodeDoor::mcpFile(base, program, doorFolder, sha, hands);
    };
    starter.parts.holdUsable = PushHoldEnv::usable;
    starter.parts.holdAdding = [](const ClaudeCodeLaunch::Environment& env, const std::string& folder) {
        return PushHoldEnv::adding(env, folder);
    };
    starter.parts.addresses = [](std::string_view text) { return WebAddress::all(text); };
    return starter;
}

Result<std::shared_ptr<ChatHost>> make(const ChatInput& input) {
    const auto& places = input.places;
    auto starterForChat = starter(places.helperFolder, places.me, places.denied, places.cardWait);
    // Home, file calls and log are captured by value because this runs after make() has returned.
    // A failed note is logged and not reported to the caller.
    starterForChat.parts.hosted = [home = places.home, files = input.files,
                                   log = input.log](const std::string& session) {
        if (Status noted = HostedSessions::note(home, session, files); !noted && log)
            log->say("chat: a hosted session was not added to the list: " + noted.message());
    };
    const auto millis = [](double seconds) {
        // Fractions of a millisecond are cut off: 60.0 becomes 60000, and 0.0015 becomes 1.
        return std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    };
    // Two homes are in play: the program is looked for under `places.home`, at each call of the
    // function, while the scratch folder and the chat's home come from `accountHome`. canaryWait
    // stays in seconds; the other waits are converted.
    HelperChatHost::Setup setup{
        .folder = places.helperFolder,
        .starter = std::move(starterForChat),
        .program = [home = places.home] { return ClaudeCodeFind::program(home); },
        .scratch = places.accountHome + "/Velmor Scratch",
        .home = places.accountHome,
        .canaryWait = ChatInput::kCanaryWait,
        .handsWait = millis(ChatInput::kHandsWait),
        .talkTime = millis(ChatInput::kTalkTime),
        .actTime = millis(ChatInput::kActTime),
        .hold = input.hold,
    };

    if (!input.executor) return Status::notFound("the chat has no executor to run on");
    // Has to come before the door is dereferenced to reach its service.
    if (!input.door) return Status::notFound("the chat needs the shims' door");
    // The door service the shim door serves; the chat sets its scopes and callbacks.
    std::shared_ptr<ScopedDoorService> doors(input.door,
                                             dynamic_cast<ScopedDoorService*>(&input.door->doors()));
    // The pointer shares ownership with the shim door, so the service lives as long as it is held.
    // After a failed cast it would point at nothing yet still keep the door alive; reset() gives
    // that share up.
    if (!doors.get()) doors.reset();
    // A book or desk of another type than the chat works with comes out of its cast as null.
    HelperChatHost::Services services{
        .executor = input.executor,
        .shims = input.door,
        .book = std::dynamic_pointer_cast<SessionGuardBook>(input.book),
        .desk = std::dynamic_pointer_cast<ApprovalCardDesk>(input.desk),
        .doors = std::move(doors),
        .snapshots = input.snapshots,
        .log = input.log,
        .files = input.files,
        .push =
            [push = input.push](const ChatEventWire& event) {
                // Calling an empty std::function throws, so without a push the event is dropped
                // here.
                if (push) push(event);
            },
    };
    auto made = HelperChatHost::make(std::move(setup), std::move(services));
    if (!made) return made.status();
    return std::shared_ptr<ChatHost>(made.value());
}

}  // namespace velmor::ChatMaker
