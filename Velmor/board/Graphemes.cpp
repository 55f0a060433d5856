#include "Velmor/board/Graphemes.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <memory>

namespace velmor {

namespace {

// Byte offsets into `text` of the first `n` cluster boundaries after the start; calls `visit` with
// every boundary offset until it returns false.
template <typename Visit>
void walk(std::string_view text, Visit visit) {
    if (text.empty()) return;
    // Pure ASCII without CR has one cluster per byte; skip ICU on the common case.
    bool simple = true;
    for (unsigned char c : text) {
        if (c >= 0x80 || c == '\r') { simple = false; break; }
    }
    if (simple) {
        for (std::size_t i = 1; i <= text.size(); ++i) {
            if (!visit(i)) return;
        }
        return;
    }
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), err));
    if (U_FAILURE(err) || !it) return;
    it->setText(u);
    // Map UTF-16 offsets back to UTF-8 byte offsets as we go.
    std::size_t byte = 0;
    int32_t unit = 0;
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
        while (unit < b) {
            UChar32 cp = u.char32At(unit);
            unit += U16_LENGTH(cp);
            byte += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        }
        if (byte > text.size()) byte = text.size();
        if (!visit(byte)) return;
    }
}

}  // namespace

std::size_t Graphemes::count(std::string_view text) {
    std::size_t n = 0;
    walk(text, [&](std::size_t) { ++n; return true; });
    return n;
}

std::string Graphemes::prefix(std::string_view text, std::size_t n) {
    if (n == 0) return {};
    std::size_t seen = 0, end = text.size();
    walk(text, [&](std::size_t at) {
        if (++seen == n) { end = at; return false; }
        return true;
    });
    return std::string(text.substr(0, end));
}

std::string Graphemes::suffix(std::string_view text, std::size_t n) {
    std::size_t total = count(text);
    if (total <= n) return std::string(text);
    std::size_t skip = total - n, seen = 0, start = 0;
    walk(text, [&](std::size_t at) {
        if (++seen == skip) { start = at; return false; }
        return true;
    });
    return std::string(text.substr(start));
}

std::string Graphemes::cut(std::string_view text, std::size_t limit) {
    std::size_t seen = 0, end = text.size();
    bool longer = false;
    walk(text, [&](std::size_t at) {
        ++seen;
        if (seen == limit) end = at;
        if (seen > limit) { longer = true; return false; }
        return true;
    });
    if (!longer) return std::string(text);
    if (limit == 0) end = 0;
    return std::string(text.substr(0, end)) + "\u2026";
}

}  // namespace velmor
