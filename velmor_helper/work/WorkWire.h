#pragma once
// The checks the helper applies to the work records the application sends, and the title a
// piece is named by. Pure functions; any thread.

#include <optional>
#include <string>

#include "shared/work/WorkStartWire.h"

namespace velmor::WorkWire {

// 1 to 100 letters, digits, ".", "_" or "-", the first a letter or digit, without "..".
bool validID(const std::string& id);
// Begins with "/", holds no line feed or NUL, at most 1,024 bytes.
bool acceptablePath(const std::string& path);
// Absent when the start may go on, else the sentence that refuses it.
std::optional<std::string> valid(const WorkStartWire& start);
// The first non-empty line of the words, trimmed of spaces, cut to 80 characters.
std::string title(const std::string& words);

constexpr std::size_t kMaxWordsBytes = 60000;
constexpr std::size_t kMaxClosed = 256;
constexpr std::size_t kMaxPathBytes = 1024;
constexpr int kTitleCharacters = 80;

}  // namespace velmor::WorkWire
