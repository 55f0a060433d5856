#pragma once
// Which paragraphs of the newest reply have been drawn: a paragraph's key (the reply's id, "-" and
// its block) is new the first time it is asked about. The record holds one reply's keys only:
// asking about another reply's key forgets the earlier reply. Process-wide; main thread.

#include <string>

namespace velmor::VelmorFreshText {

constexpr std::size_t kReplyPrefix = 36;

// True the first time `key` is seen for its reply; records it.
bool isNew(const std::string& key);

}  // namespace velmor::VelmorFreshText
