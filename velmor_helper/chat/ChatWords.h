#pragma once
// The chat host's own sentences and word tests: the notices about a message, the undo phrases,
// the web-search words, the hand-over instruction, and the replies to undo and forgetting. Pure
// functions; any thread.

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

struct ChatWords {
    // Messages the helper sends to the AI in the person's name begin with this.
    static constexpr const char* kCardPrefix = "(Velmor, for the person's card) ";
    // The note the session host keeps for a message that was never sent begins with this.
    static constexpr const char* kNotSentPrefix = "(Velmor did not send this message";
    // The refusal of a turn or a piece of work when there is no Claude Code to run.
    static constexpr const char* kInstall =
        "Install Claude Code first: Velmor's chat runs on your own Claude Code.";
    static constexpr std::size_t kHandsWordsCharacters = 16000;
    static constexpr std::size_t kMostListed = 50;

    static std::vector<std::string> notices(const std::string& text, bool hidden);
    static bool isUndo(const std::string& text);
    static bool asksForSearch(const std::string& text);
    static std::string handsInstruction(const std::string& words);
    static std::string undoReply(const std::vector<std::string>& restored, const std::string& project);
    static std::string forgotLine(std::int64_t count);
};

}  // namespace velmor
