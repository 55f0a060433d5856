/*
 * Asks the `program` callback on each call, so a changed installation is noticed, and turns a
 * missing or outdated Claude Code into the sentence that callers pass on as their refusal.
 */
#include "velmor_helper/chat/ChatSetup.h"

#include "velmor_helper/chat/ChatWords.h"
#include "velmor_helper/claude/ClaudeCodeFind.h"

namespace velmor {

std::variant<AgentProgram, std::string> ChatSetup::programToRun() const {
    auto found = program ? program() : std::nullopt;
    if (!found) return std::string(ChatWords::kInstall);
    auto old = tooOld ? tooOld(*found) : ClaudeCodeFind::tooOld(*found);
    if (old) return *old;
    return *found;
}

SessionPlaces::Closing ChatSetup::closing() const {
    return SessionPlaces::Closing{home, scratch, starter.helperFolders, starter.sessionsFolder};
}

}  // namespace velmor
