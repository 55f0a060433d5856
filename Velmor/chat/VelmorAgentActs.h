#pragma once
// Pure helpers of the AI's acts: the note of how typos were read, the plain-typo check, the lines
// a forget act means, the origin note of a kept suggestion and the one line that tells how a set
// of read-backs went. Any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmor/chat/VelmorNote.h"
#include "Velmor/runner/VelmorEntry.h"
#include "shared/text/ActWords.h"

namespace velmor::VelmorAgentActs {

constexpr std::size_t kMaxForgetLines = 20;
constexpr std::size_t kMaxReminderWords = 2000;

std::string typoWords(const std::string& words, const std::string& text,
                      const std::vector<ActWords::Typo>& pairs);
// No spell checker on this system: a typo is never taken as plain, so the act becomes a card.
bool plainTypo(const std::string& said, const std::string& meant, const std::string& words);
// The lines of the AI chat that the text names, then the AI's answers to the person's lines among them.
std::vector<VelmorEntry> matching(const std::string& text, const std::vector<VelmorEntry>& lines);
// A line's text on one line, at most 60 characters.
std::string preview(const std::string& text);
std::string withOrigin(const VelmorSuggestion& suggestion);
std::string readBackLine(const std::string& words, const std::vector<std::string>& filed,
                         const std::vector<std::string>& before, const std::vector<std::string>& failed);
// The text's white space collapsed and, past n characters, cut to n - 1 and "…".
std::string shorten(const std::string& text, std::size_t n);
// The text ending in one full stop: a reason that already ends a sentence gets none more.
std::string withStop(const std::string& text);
// The report number a file name starts with (four digits and an optional capital), or nothing.
std::optional<std::string> reportNumber(const std::string& path);

}  // namespace velmor::VelmorAgentActs
