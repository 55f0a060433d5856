/*
 * Works on raw UTF-8 bytes where it can and hands text to ICU only where a character may be wider
 * than a byte. The views that lastSlashPart and the two splitters return point into the caller's
 * text, so that text must outlive them.
 */
#include "velmor_helper/guard/GuardText.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "shared/text/UnicodeText.h"

namespace velmor::guardtext {

std::string_view lastSlashPart(std::string_view word) {
    auto slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string asciiUpper(std::string_view text) {
    std::string out(text);
    for (auto& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

// One byte of 0x80 or above sends the whole text through decoding, lowering and encoding, so the
// result may differ in byte length from the input.
std::string lower(std::string_view text) {
    for (unsigned char c : text)
        if (c >= 0x80) return text::toUtf8(text::lowered(text::fromUtf8(text)));
    return asciiLower(text);
}

bool everyScalar(std::string_view utf8, const std::function<bool(int32_t)>& visit) {
    const auto* s = reinterpret_cast<const uint8_t*>(utf8.data());
    int32_t length = static_cast<int32_t>(utf8.size());
    int32_t i = 0;
    while (i < length) {
        UChar32 c;
        // U8_NEXT moves i past what it read and gives a negative value for ill-formed bytes, so
        // the walk goes on after them.
        U8_NEXT(s, i, length, c);
        if (c < 0) c = 0xFFFD;
        if (!visit(c)) return false;
    }
    return true;
}

bool isLetter(int32_t c) {
    return u_isalpha(c) != 0;
}
bool isNumberChar(int32_t c) {
    return text::isNumber(c);
}
bool isAlphanumeric(int32_t c) {
    return isLetter(c) || isNumberChar(c);
}
bool isLowerLetter(int32_t c) {
    return u_islower(c) != 0;
}
bool isUpperLetter(int32_t c) {
    return u_isupper(c) != 0;
}

std::vector<std::string_view> splitDroppingEmpty(std::string_view text, char at) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    // At start == size no piece is added and start moves past the end, which stops the loop.
    // "/a//b" gives "a" and "b".
    while (start <= text.size()) {
        auto end = text.find(at, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string_view> splitKeepingEmpty(std::string_view text, char at) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(at, start);
        // The tail is added even when empty, so "a/" gives "a" and "", and an empty text gives one
        // empty piece.
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

}  // namespace velmor::guardtext
