#include "shared/text/ShownText.h"

#include <unicode/uchar.h>

#include <cstdio>
#include <vector>

#include "shared/text/ShellReader.h"

namespace velmor::ShownText {
namespace {

// One scalar from `text` at `at`; a byte that starts no valid sequence reads as U+FFFD.
char32_t nextScalar(std::string_view text, std::size_t& at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(at);
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xe  ? 3
                         : (lead >> 3) == 0x1e ? 4
                                               : 0;
    if (length == 0 || at + length > text.size()) {
        ++at;
        return 0xfffd;
    }
    char32_t scalar = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(at + i) & 0xc0) != 0x80) {
            ++at;
            return 0xfffd;
        }
        scalar = (scalar << 6) | (byte(at + i) & 0x3f);
    }
    at += length;
    // Overlong forms, surrogates and values past U+10FFFF are not text either.
    const char32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : length == 4 ? 0x10000 : 0;
    if (scalar < least || (scalar >= 0xd800 && scalar <= 0xdfff) || scalar > 0x10ffff) return 0xfffd;
    return scalar;
}

void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xc0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xe0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    } else {
        out.push_back(static_cast<char>(0xf0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
    }
}

// Whether a command may show a scalar as itself, `quoted` saying whether it stands inside a quoted
// string. Tab and line feed are the shell's own blanks and breaks.
bool showsAsItself(char32_t c, bool quoted) {
    if (hidden(c)) return false;
    if (c < 0x80) return true;
    return quoted && !rightToLeft(c) && u_isalnum(static_cast<UChar32>(c));
}

}  // namespace

bool hidden(char32_t c) {
    if (c == 0x09 || c == 0x0a) return false;
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    if (c < 0x80) return false;
    const auto u = static_cast<UChar32>(c);
    const auto type = u_charType(u);
    // Interlinear annotation marks hide the text between them in some renderers, though Unicode
    // does not count them ignorable.
    return u_hasBinaryProperty(u, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_isUWhiteSpace(u) ||
           type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR ||
           (c >= 0xfff9 && c <= 0xfffb);
}

bool rightToLeft(char32_t c) {
    if (c < 0x80) return false;
    const auto direction = u_charDirection(static_cast<UChar32>(c));
    return direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC ||
           direction == U_ARABIC_NUMBER;
}

std::string mark(char32_t c) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "\u27e8U+%04X\u27e9", static_cast<unsigned>(c));
    return buf;
}

std::pair<std::string, bool> bounded(std::string_view text, std::size_t limit, Reading reading) {
    std::string out;
    std::size_t bytes = 0;
    std::size_t spaces = 0;
    auto flush = [&] {
        if (spaces == 0) return;
        std::string run =
            spaces <= kShownSpaces ? std::string(spaces, ' ') : " (" + std::to_string(spaces) + " spaces) ";
        out += run;
        bytes += run.size();
        spaces = 0;
    };
    const bool command = reading == Reading::Command;
    // Without a quote there is no quoted string to read.
    const bool quotes = text.find_first_of("'\"") != std::string_view::npos;
    const std::vector<ShellReader::Span> quoted =
        command && quotes ? ShellReader::quotedSpans(text) : std::vector<ShellReader::Span>{};
    auto span = quoted.begin();
    std::string piece;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t from = at;
        char32_t c = nextScalar(text, at);
        if (c == U' ') {
            ++spaces;
            continue;
        }
        flush();
        piece.clear();
        if (command) {
            while (span != quoted.end() && span->to <= from) ++span;
            const bool inQuotes = span != quoted.end() && span->from <= from && at <= span->to;
            if (showsAsItself(c, inQuotes))
                appendUtf8(piece, c);
            else
                piece = mark(c);
        } else {
            appendUtf8(piece, hidden(c) ? U'?' : c);
        }
        if (bytes + piece.size() > limit) return {out, true};
        out += piece;
        bytes += piece.size();
    }
    flush();
    if (bytes > limit) {
        // Only a trailing run of spaces can carry it past; keep the first `limit` scalars.
        std::size_t cut = 0;
        for (std::size_t n = 0; n < limit && cut < out.size(); ++n) (void)nextScalar(out, cut);
        return {out.substr(0, cut), true};
    }
    return {out, false};
}

std::string cleaned(std::string_view text, Reading reading) {
    return bounded(text, kNoLimit, reading).first;
}

}  // namespace velmor::ShownText
