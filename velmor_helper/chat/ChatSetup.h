#pragma once
// What the chat host is set up with: its folders, the Claude Code starter and program, and the
// waits and time limits of its sessions. Constant once the host is made; any thread reads it.

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "shared/agent/AgentSession.h"
#include "shared/agent/SessionSpec.h"
#include "velmor_helper/chat/SessionPlaces.h"
#include "velmor_helper/claude/ClaudeCodeStarter.h"

namespace velmor {

class PushHold;

struct ChatSetup {
    using Started = std::variant<std::shared_ptr<AgentSession>, AgentSeamError>;
    // Starts one hosted Claude Code run: the starter's start, or a test's stand-in.
    using Launch =
        std::function<Started(asio::any_io_executor, const SessionSpec&, const std::optional<SessionID>&)>;

    std::string folder;  // the helper folder; the chat folder is "chat" inside it
    ClaudeCodeStarter starter;
    std::function<std::optional<AgentProgram>()> program;
    // The update sentence for a program below the floor; the helper leaves it empty on purpose
    // for ClaudeCodeFind::tooOld (tests give a floor of their own).
    std::function<std::optional<std::string>(const AgentProgram&)> tooOld{};
    std::string scratch;  // home + "/Velmor Scratch"
    std::string home;
    double canaryWait = 5.0;
    std::chrono::milliseconds handsWait{60000};
    std::chrono::milliseconds talkTime{600000};
    std::chrono::milliseconds actTime{1800000};
    std::shared_ptr<PushHold> hold;
    // The starter's start when empty.
    Launch launch{};

    // The Claude Code to run, or the sentence saying why there is none to run.
    std::variant<AgentProgram, std::string> programToRun() const;
    // The places every session's closed list is made from.
    SessionPlaces::Closing closing() const;
};

}  // namespace velmor
