#pragma once
// Small text helpers of the guard: path components, lower case and scalar walks over UTF-8.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/text/ShellReader.h"

namespace velmor::guardtext {

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
inline bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}
inline bool contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

// The text after the last "/" (the whole word when it has none; "" for a word ending in "/").
std::string_view lastSlashPart(std::string_view word);

// Lower case of the whole text; ASCII bytes directly, anything else through ICU.
std::string lower(std::string_view text);
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);

// Calls `visit` with each scalar of a UTF-8 text (invalid bytes give U+FFFD) until it returns false;
// answers whether the walk reached the end.
bool everyScalar(std::string_view utf8, const std::function<bool(int32_t)>& visit);

bool isLetter(int32_t c);
bool isNumberChar(int32_t c);
bool isAlphanumeric(int32_t c);
bool isLowerLetter(int32_t c);
bool isUpperLetter(int32_t c);

// Splits at a single character, dropping empty pieces.
std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char at);
// Splits at a single character, keeping empty pieces.
std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char at);

// ---- Shell text, read alike by the guard's shell readers ----

using ShellReader::groupEnd;
using ShellReader::HereDoc;
using ShellReader::skipHereDocs;

}  // namespace velmor::guardtext
