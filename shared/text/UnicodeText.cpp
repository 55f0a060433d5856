/*
 * Converts between UTF-8 and ICU's UTF-16 strings, and counts, cuts, folds, normalizes, trims and
 * joins text in terms of whole characters or scalars. Counting, prefixes and splitting share one
 * boundary walk, driven by a break iterator that each thread keeps. That iterator holds the text
 * and position of the current walk, so a visitor must not start another walk on the same thread.
 * Where ICU cannot supply its data, the functions fall back to a simpler result and report no
 * error.
 */
#include "shared/text/UnicodeText.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>

#include <algorithm>
#include <memory>

namespace velmor::text {

namespace {

// A character iterator is costly to make; each thread keeps its own clone.
icu::BreakIterator* characterIterator() {
    // Runs once per thread. A failure is kept as null, so that thread uses the scalar fallback
    // from then on.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) it.reset();
        return it;
    }();
    return iterator.get();
}

// Code unit offsets of every character boundary after 0 (the last one is the length).
template <typename Visit>
void forEachBoundary(const icu::UnicodeString& text, Visit visit) {
    icu::BreakIterator* it = characterIterator();
    if (!it) {
        // Without segmentation data fall back to scalars; never expected on a sound install.
        for (int32_t i = 0; i < text.length();) {
            // Here "e" followed by a combining accent counts as two characters, where the iterator
            // finds one.
            i = text.moveIndex32(i, 1);
            if (!visit(i)) return;
        }
        return;
    }
    // The iterator reads the string in place, so it must stay alive and unchanged until the walk
    // ends.
    it->setText(text);
    // Starts after offset 0, so an empty text brings no visit at all.
    for (int32_t b = it->next(); b != icu::BreakIterator::DONE; b = it->next()) {
        if (!visit(b)) return;
    }
}

// The ideographic space and the block of half-width and full-width forms. fold() applies NFKC to
// these alone, so that "²", for one, does not turn into "2".
bool isWidthForm(UChar32 c) {
    return c == 0x3000 || (c >= 0xFF00 && c <= 0xFFEF);
}

}  // namespace

// Ill-formed bytes become U+FFFD. The size must fit in an int32_t.
icu::UnicodeString fromUtf8(std::string_view utf8) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Gives byte offsets into the UTF-8 input, one past each character; the visitor returns false to
// stop.
void forEachGraphemeEnd(std::string_view utf8, const std::function<bool(std::size_t end)>& visit) {
    if (utf8.empty()) return;
    // Pure ASCII without CR has one character per byte: the common case of titles and commands.
    bool simple = true;
    for (unsigned char c : utf8) {
        // CR LF is one character of two bytes, so a text with CR cannot take the short way.
        if (c >= 0x80 || c == '\r') {
            simple = false;
            break;
        }
    }
    if (simple) {
        for (std::size_t i = 1; i <= utf8.size(); ++i) {
            if (!visit(i)) return;
        }
        return;
    }
    const icu::UnicodeString u = fromUtf8(utf8);
    // Map UTF-16 offsets back to UTF-8 byte offsets as the boundaries come.
    std::size_t byte = 0;
    int32_t unit = 0;
    forEachBoundary(u, [&](int32_t boundary) {
        // Carries on from the last boundary, so the whole text is scanned once. For "é!" the
        // boundaries 1 and 2 become the byte offsets 2 and 3.
        while (unit < boundary) {
            UChar32 cp = u.char32At(unit);
            unit += U16_LENGTH(cp);
            byte += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        }
        // A U+FFFD standing for an ill-formed byte adds three bytes to the sum; the minimum keeps
        // the offset within the input.
        return visit(std::min(byte, utf8.size()));
    });
}

int32_t graphemeCount(const icu::UnicodeString& text) {
    int32_t count = 0;
    forEachBoundary(text, [&](int32_t) {
        ++count;
        return true;
    });
    return count;
}

int64_t graphemeCount(std::string_view utf8) {
    return graphemeCount(fromUtf8(utf8));
}

icu::UnicodeString graphemePrefix(const icu::UnicodeString& text, int32_t count) {
    if (count <= 0) return {};
    // A character holds at least one code unit, so a short text needs no segmentation.
    if (text.length() <= count) return text;
    int32_t seen = 0;
    int32_t end = text.length();
    forEachBoundary(text, [&](int32_t b) {
        // Stops at the wanted boundary and leaves the rest unsegmented. For "a", "e" with a
        // combining accent, and "b", a count of 2 ends at code unit 3. With fewer characters than
        // asked for, the end stays at the full length.
        if (++seen == count) {
            end = b;
            return false;
        }
        return true;
    });
    return icu::UnicodeString(text, 0, end);
}

std::string graphemePrefix(std::string_view utf8, int64_t count) {
    if (count <= 0) return {};
    // A character takes at least one byte, so a short input comes back byte for byte, without the
    // repair that conversion brings.
    if (static_cast<int64_t>(utf8.size()) <= count) return std::string(utf8);
    // The count is capped before narrowing, as a larger value would not survive the cast.
    return toUtf8(graphemePrefix(fromUtf8(utf8), static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX))));
}

// Each element is a copy, and joined in order they give the text again. forEachGrapheme() walks
// the same ranges without the copies.
std::vector<icu::UnicodeString> graphemes(const icu::UnicodeString& text) {
    std::vector<icu::UnicodeString> out;
    int32_t start = 0;
    forEachBoundary(text, [&](int32_t b) {
        out.emplace_back(text, start, b - start);
        start = b;
        return true;
    });
    return out;
}

// The visitor gets the code unit range of each character, end excluded, and returns false to stop.
void forEachGrapheme(const icu::UnicodeString& text, const std::function<bool(int32_t, int32_t)>& visit) {
    int32_t start = 0;
    forEachBoundary(text, [&](int32_t b) {
        bool more = visit(start, b);
        start = b;
        return more;
    });
}

// Makes a form for comparing, not for showing: width, case and accents are evened out in turn, so
// "ＣＡＦÉ" and "cafe" fold alike.
icu::UnicodeString fold(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const icu::Normalizer2* nfkcNorm = icu::Normalizer2::getNFKCInstance(status);
    // One check covers the three calls, since ICU functions do nothing once the status holds a
    // failure. Only case is folded then.
    if (U_FAILURE(status)) return icu::UnicodeString(text).foldCase();

    // Width first: full-width Latin and half-width Katakana map to their ordinary forms.
    icu::UnicodeString widened;
    for (int32_t i = 0; i < text.length();) {
        UChar32 c = text.char32At(i);
        int32_t next = text.moveIndex32(i, 1);
        if (isWidthForm(c)) {
            icu::UnicodeString one(text, i, next - i);
            // A status of its own lets one character fail and stay as it is without stopping the
            // later steps.
            UErrorCode s = U_ZERO_ERROR;
            icu::UnicodeString mapped = nfkcNorm->normalize(one, s);
            widened.append(U_SUCCESS(s) ? mapped : one);
        } else {
            widened.append(c);
        }
        i = next;
    }
    widened.foldCase();
    // Splits accented letters into base and marks, so that the loop below can drop the marks.
    icu::UnicodeString decomposed = nfd->normalize(widened, status);
    if (U_FAILURE(status)) return widened;
    icu::UnicodeString bare;
    for (int32_t i = 0; i < decomposed.length();) {
        UChar32 c = decomposed.char32At(i);
        // Spacing and enclosing marks stay. The Japanese voicing mark is non-spacing, so "ガ" folds
        // to "カ".
        if (u_charType(c) != U_NON_SPACING_MARK) bare.append(c);
        i = decomposed.moveIndex32(i, 1);
    }
    // Puts back together what the split took apart without marks, such as Hangul syllables.
    icu::UnicodeString composed = nfc->normalize(bare, status);
    return U_SUCCESS(status) ? composed : bare;
}

std::string fold(std::string_view utf8) {
    return toUtf8(fold(fromUtf8(utf8)));
}

// The root locale keeps the result independent of the system's language; under Turkish rules "I"
// would become a dotless "ı".
icu::UnicodeString lowered(const icu::UnicodeString& text) {
    icu::UnicodeString out(text);
    out.toLower(icu::Locale::getRoot());
    return out;
}

// Composes after replacing compatibility forms, so "ﬁ" becomes "fi" and "é" is one scalar. On
// failure the text comes back unchanged.
icu::UnicodeString nfkc(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString out = n->normalize(text, status);
    return U_SUCCESS(status) ? out : text;
}

// Like nfkc(), but leaves letters split: "é" comes out as "e" and a combining accent.
icu::UnicodeString nfkd(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKDInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString out = n->normalize(text, status);
    return U_SUCCESS(status) ? out : text;
}

namespace {

// Steps by scalar from both ends, so a surrogate pair is never cut. The second loop stops at the
// first one's position, which makes a text of nothing but dropped scalars empty.
template <typename Pred>
icu::UnicodeString trimmedBy(const icu::UnicodeString& text, Pred drop) {
    int32_t start = 0;
    int32_t end = text.length();
    while (start < end) {
        UChar32 c = text.char32At(start);
        if (!drop(c)) break;
        start = text.moveIndex32(start, 1);
    }
    while (end > start) {
        int32_t prev = text.moveIndex32(end, -1);
        if (!drop(text.char32At(prev))) break;
        end = prev;
    }
    return icu::UnicodeString(text, start, end - start);
}

}  // namespace

icu::UnicodeString trimmedWhiteSpace(const icu::UnicodeString& text) {
    return trimmedBy(text, [](UChar32 c) { return isWhiteSpace(c); });
}

// Line breaks and other kinds of space stay, and also stop the trimming.
icu::UnicodeString trimmedSpacesAndTabs(const icu::UnicodeString& text) {
    return trimmedBy(text, [](UChar32 c) { return c == 0x20 || c == 0x09; });
}

// Empty lines leave no extra space: "a", two line feeds and "b" give "a b". Blanks within a line
// are kept.
icu::UnicodeString linesJoined(const icu::UnicodeString& text) {
    icu::UnicodeString out;
    icu::UnicodeString piece;
    auto flush = [&] {
        if (piece.isEmpty()) return;
        if (!out.isEmpty()) out.append(u' ');
        out.append(piece);
        piece.remove();
    };
    for (const icu::UnicodeString& ch : graphemes(text)) {
        // The first scalar decides for the whole character, so CR LF is one break.
        if (isLineBreak(ch.char32At(0))) {
            flush();
        } else {
            piece.append(ch);
        }
    }
    // The last line has no break after it to flush it.
    flush();
    return out;
}

}  // namespace velmor::text
