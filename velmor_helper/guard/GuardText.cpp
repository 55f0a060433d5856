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
        if (end == std::string_view::npos) {
            out.push_back(text.substr(start));
            return out;
        }
        out.push_back(text.substr(start, end - start));
        start = end + 1;
    }
}

std::size_t groupEnd(std::string_view text, std::size_t from, char close) {
    int depth = 1;
    for (std::size_t i = from; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\\') {
            ++i;
            continue;
        }
        if (close != '`' && c == '\'') {
            auto end = text.find('\'', i + 1);
            if (end == std::string_view::npos) return text.size();
            i = end;
            continue;
        }
        if (close == ')' && c == '(') ++depth;
        if (c == close && --depth == 0) return i;
    }
    return text.size();
}

std::size_t skipHereDocs(std::string_view text, std::size_t from, const std::vector<HereDoc>& docs,
                         std::vector<std::string_view>& substitutions) {
    std::size_t at = from;
    for (const auto& doc : docs) {
        while (at < text.size()) {
            auto end = text.find('\n', at);
            if (end == std::string_view::npos) end = text.size();
            std::string_view line = text.substr(at, end - at);
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            if (doc.stripTabs) line.remove_prefix(std::min(line.find_first_not_of('\t'), line.size()));
            if (line == doc.delimiter) {
                at = std::min(end + 1, text.size());
                break;
            }
            std::size_t i = at;
            while (i < text.size() && text[i] != '\n') {
                if (doc.quoted) {
                    ++i;
                    continue;
                }
                const char c = text[i];
                if (c == '\\') {
                    i += 2;  // a backslash and a line feed join two lines
                    continue;
                }
                const bool dollar = c == '$' && i + 1 < text.size() && text[i + 1] == '(';
                if (dollar || c == '`') {
                    const std::size_t open = i + (dollar ? 2 : 1);
                    const std::size_t close = groupEnd(text, open, dollar ? ')' : '`');
                    substitutions.push_back(text.substr(open, close - open));
                    i = close + 1;
                    continue;
                }
                ++i;
            }
            at = std::min(i + 1, text.size());
        }
    }
    return at;
}

}  // namespace velmor::guardtext
