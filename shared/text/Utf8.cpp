/*
 * Rests both the check and the repair on one classifier, validPrefix, so the two agree on what is
 * well formed. isValidUtf8 skips over ASCII and takes the other sequences one by one through
 * utf8SequenceLength. repairUtf8 runs that check first and walks the text piece by piece only when
 * it fails.
 */
#include "shared/text/Utf8.h"

#include <cstdint>
#include <cstring>

namespace velmor {
namespace {

// How many bytes of a sequence starting at `at` are a valid prefix; `complete` says whether they
// form a whole character.
std::size_t validPrefix(std::string_view s, std::size_t at, bool& complete) {
    complete = false;
    const auto b0 = static_cast<unsigned char>(s[at]);
    if (b0 < 0x80) {
        complete = true;
        return 1;
    }
    std::size_t need;
    // Only the second byte can have a narrower range: the limits for E0 and F0 shut out overlongs,
    // ED surrogates, and F4 anything past U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 2;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 3;
        if (b0 == 0xE0) lo = 0xA0;
        if (b0 == 0xED) hi = 0x9F;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 4;
        if (b0 == 0xF0) lo = 0x90;
        if (b0 == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    std::size_t got = 1;
    for (; got < need; ++got) {
        // A text that ends early, such as E2 82, reports the 2 bytes it has, so repair puts one
        // mark for both.
        if (at + got >= s.size()) return got;
        const auto b = static_cast<unsigned char>(s[at + got]);
        const unsigned char l = got == 1 ? lo : 0x80, h = got == 1 ? hi : 0xBF;
        if (b < l || b > h) return got;
    }
    complete = true;
    return need;
}

}  // namespace

std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    if (at >= text.size()) return 0;
    bool complete;
    std::size_t n = validPrefix(text, at, complete);
    return complete ? n : 0;
}

bool isValidUtf8(std::string_view text) {
    const std::size_t size = text.size();
    for (std::size_t i = 0; i < size;) {
        // ASCII runs, the bulk of most text, are checked eight bytes at a time.
        while (i + 8 <= size) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            // A high bit in one of the eight bytes ends the run, whatever the byte order; ASCII
            // before it is then stepped singly.
            if (word & 0x8080808080808080ULL) break;
            i += 8;
        }
        if (i == size) break;
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        std::size_t n = utf8SequenceLength(text, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string repairUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        bool complete;
        std::size_t n = validPrefix(text, i, complete);
        if (complete) {
            out.append(text.substr(i, n));
            i += n;
        } else {
            out.append("\xEF\xBF\xBD");
            // A byte that can start nothing gives 0, so at least one is skipped or the loop would
            // never end.
            i += n == 0 ? 1 : n;
        }
    }
    return out;
}

}  // namespace velmor
