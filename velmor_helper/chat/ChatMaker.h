#pragma once
// Makes the helper's chat host from what start-up hands the chat side: the Claude Code starter with
// the guard plugin, the ask and door tool servers and the push-hold environment of this build,
// Claude Code looked for afresh at every turn, and the scratch folder in the account's home.

#include "velmor_helper/chat/ChatInput.h"
#include "velmor_helper/claude/ClaudeCodeStarter.h"
#include "velmor_helper/services/ChatHost.h"

namespace velmor::ChatMaker {

Result<std::shared_ptr<ChatHost>> make(const ChatInput& input);

// The starter of hosted runs for a helper folder, the helper program and the places closed to
// every run.
ClaudeCodeStarter starter(const std::string& helperFolder, const std::string& helperProgram,
                          const std::vector<std::string>& denied, double cardWait);

}  // namespace velmor::ChatMaker
