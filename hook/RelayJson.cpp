/*
 * Checks JSON text, stores it without the white space between tokens and records where the members
 * of the outermost object lie. parse() runs the Compactor and then indexMembers(), which walks the
 * compact text once; lookups then go through that index. The helpers behind the index and the
 * string decoding do no bounds checks and rely on that first pass, so fromCompact() must be given
 * only text that has been through it. appendString() works the other way and writes plain text as
 * a JSON string.
 */
#include "hook/RelayJson.h"

#include "shared/text/Utf8.h"

#include <cstdint>

namespace velmor {
namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The validating pass tests for -1; decodeString does not, because it sees only digits that
// passed.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// U+20AC takes the three-byte branch: 0xE0 | 2, 0x80 | 0x02 and 0x80 | 0x2C give E2 82 AC.
// Surrogates are not caught here; the caller joins pairs first.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The validating pass: reads one value and writes it without white space.
class Compactor {
public:
    // Both arguments are held by reference or view and must outlive the object. After a failed run
    // the output holds a partial text, which parse() throws away.
    Compactor(std::string_view in, std::string& out) : m_in(in), m_out(out) {}

    // Alternates between two states: a value must come next, or a value has just ended. The open
    // containers sit in a vector and not in recursive calls, so deep nesting does not use up the
    // call stack.
    bool run() {
        // Only white space is dropped, so the output is never longer than the input and one
        // reservation is enough.
        m_out.reserve(m_in.size());
        std::vector<char> open;  // '{' or '[' for every container not yet closed
        for (;;) {
            // A value is expected here.
            skipSpace();
            if (m_i >= m_in.size()) return false;
            const char c = m_in[m_i];
            if (c == '{' || c == '[') {
                m_out += c;
                ++m_i;
                skipSpace();
                const char close = c == '{' ? '}' : ']';
                // An empty container has to be closed here: once it is pushed, a value or key must
                // follow. That same rule makes "[1,]" fail.
                if (m_i < m_in.size() && m_in[m_i] == close) {
                    m_out += close;
                    ++m_i;
                } else {
                    open.push_back(c);
                    // The first key is read here and later ones after their comma, so the top of
                    // the outer loop can expect a value in objects and arrays alike.
                    if (c == '{' && !memberKey()) return false;
                    continue;
                }
            } else if (!scalar()) {
                return false;
            }
            // After a value: close containers, or move on to the next element.
            for (;;) {
                skipSpace();
                // Once the outermost value has ended only white space may follow: "{} " passes,
                // "{} 1" fails. A lone scalar passes as well.
                if (open.empty()) return m_i == m_in.size();
                if (m_i >= m_in.size()) return false;
                const char d = m_in[m_i];
                if (d == ',') {
                    m_out += ',';
                    ++m_i;
                    // A comma in an object must be followed by a key, so {"a":1,} fails. The break
                    // then goes back to reading a value.
                    if (open.back() == '{' && !memberKey()) return false;
                    break;
                }
                const char close = open.back() == '{' ? '}' : ']';
                if (d != close) return false;
                m_out += close;
                ++m_i;
                // The closed container is itself a finished value of the one around it, so this
                // loop goes on and does not break.
                open.pop_back();
            }
        }
    }

private:
    void skipSpace() {
        while (m_i < m_in.size() && isSpace(m_in[m_i])) ++m_i;
    }

    // Leaves the position just after the colon, where the value starts.
    bool memberKey() {
        skipSpace();
        if (m_i >= m_in.size() || m_in[m_i] != '"' || !string()) return false;
        skipSpace();
        if (m_i >= m_in.size() || m_in[m_i] != ':') return false;
        m_out += ':';
        ++m_i;
        return true;
    }

    bool scalar() {
        const char c = m_in[m_i];
        if (c == '"') return string();
        if (c == '-' || isDigit(c)) return number();
        for (std::string_view word :
             {std::string_view("true"), std::string_view("false"), std::string_view("null")}) {
            // What follows the word is not looked at here: "truex" gets through, and run() then
            // fails on the "x", which is neither a comma nor a closing bracket.
            if (m_in.substr(m_i, word.size()) == word) {
                m_out += word;
                m_i += word.size();
                return true;
            }
        }
        return false;
    }

    // Follows the JSON form strictly: "-0.5e+3" passes, "-", "1." and "1e" fail. For "01" it takes
    // the 0, and run() fails on the 1. The digits are copied and not converted, so no precision is
    // lost.
    bool number() {
        const std::size_t start = m_i;
        if (m_in[m_i] == '-') ++m_i;
        if (m_i >= m_in.size()) return false;
        if (m_in[m_i] == '0') {
            ++m_i;
        } else if (isDigit(m_in[m_i])) {
            while (m_i < m_in.size() && isDigit(m_in[m_i])) ++m_i;
        } else {
            return false;
        }
        if (m_i < m_in.size() && m_in[m_i] == '.') {
            ++m_i;
            if (m_i >= m_in.size() || !isDigit(m_in[m_i])) return false;
            while (m_i < m_in.size() && isDigit(m_in[m_i])) ++m_i;
        }
        if (m_i < m_in.size() && (m_in[m_i] == 'e' || m_in[m_i] == 'E')) {
            ++m_i;
            if (m_i < m_in.size() && (m_in[m_i] == '+' || m_in[m_i] == '-')) ++m_i;
            if (m_i >= m_in.size() || !isDigit(m_in[m_i])) return false;
            while (m_i < m_in.size() && isDigit(m_in[m_i])) ++m_i;
        }
        m_out.append(m_in.substr(start, m_i - start));
        return true;
    }

    // Four hex digits at m_in[at]; -1 when they are not.
    int hex4(std::size_t at) const {
        if (at + 4 > m_in.size()) return -1;
        int v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const int h = hexValue(m_in[at + k]);
            if (h < 0) return -1;
            // "00e9" builds up as 0, 0, 14, 233.
            v = v * 16 + h;
        }
        return v;
    }

    // Starts at the opening quote and only checks; the token is copied whole, with its quotes and
    // escapes as they came.
    bool string() {
        const std::size_t start = m_i++;
        while (m_i < m_in.size()) {
            const auto c = static_cast<unsigned char>(m_in[m_i]);
            if (c == '"') {
                ++m_i;
                m_out.append(m_in.substr(start, m_i - start));
                return true;
            }
            // Raw control characters are refused, so compact text holds no line break and can be
            // sent as a single line.
            if (c < 0x20) return false;
            if (c == '\\') {
                if (m_i + 1 >= m_in.size()) return false;
                const char e = m_in[m_i + 1];
                if (e == 'u') {
                    const int unit = hex4(m_i + 2);
                    if (unit < 0) return false;
                    m_i += 6;
                    if (unit >= 0xDC00 && unit <= 0xDFFF) return false;  // a lone low surrogate
                    if (unit >= 0xD800 && unit <= 0xDBFF) {
                        if (m_i + 1 >= m_in.size() || m_in[m_i] != '\\' || m_in[m_i + 1] != 'u') return false;
                        const int low = hex4(m_i + 2);
                        // hex4's -1 for bad digits is below 0xDC00, so this one test covers them
                        // too.
                        if (low < 0xDC00 || low > 0xDFFF) return false;
                        m_i += 6;
                    }
                    continue;
                }
                if (e != '"' && e != '\\' && e != '/' && e != 'b' && e != 'f' && e != 'n' && e != 'r' &&
                    e != 't')
                    return false;
                m_i += 2;
                continue;
            }
            if (c < 0x80) {
                ++m_i;
                continue;
            }
            const std::size_t len = utf8SequenceLength(m_in, m_i);
            if (len == 0) return false;
            m_i += len;
        }
        // The text ended before the closing quote.
        return false;
    }

    std::string_view m_in;
    std::string& m_out;
    std::size_t m_i = 0;
};

// End of the value that starts at text[i] (compact and valid text only).
std::size_t skipCompactValue(std::string_view text, std::size_t i) {
    const char c = text[i];
    if (c == '"') {
        ++i;
        while (text[i] != '"') i += text[i] == '\\' ? 2 : 1;
        return i + 1;
    }
    if (c == '{' || c == '[') {
        // Strings are skipped whole, so brackets inside them do not count. In {"a":[1]} the depth
        // goes 1, 2, 1, 0 and the result is 9, one past the last brace.
        int depth = 0;
        do {
            const char d = text[i];
            if (d == '"') {
                i = skipCompactValue(text, i);
                continue;
            }
            if (d == '{' || d == '[') ++depth;
            if (d == '}' || d == ']') --depth;
            ++i;
        } while (depth > 0);
        return i;
    }
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']') ++i;
    return i;
}

}  // namespace

std::optional<RelayJson> RelayJson::parse(std::string_view text) {
    RelayJson json;
    if (!Compactor(text, json.m_text).run()) return std::nullopt;
    json.indexMembers();
    return json;
}

// Nothing is checked here. Text with spaces or errors would give wrong members or reads past its
// end.
RelayJson RelayJson::fromCompact(std::string_view compact) {
    RelayJson json;
    json.m_text.assign(compact);
    json.indexMembers();
    return json;
}

// Positions are stored and not views, because copying or moving the object can move its text. For
// {"a":12} the key begins at 1 with length 3, the value at 5 with length 2.
void RelayJson::indexMembers() {
    if (!isObject()) return;
    const std::string_view t = m_text;
    std::size_t i = 1;
    if (t[i] == '}') return;
    for (;;) {
        Member m;
        m.keyBegin = i;
        i = skipCompactValue(t, i);
        m.keyLength = i - m.keyBegin;
        m.key = decodeString(t.substr(m.keyBegin, m.keyLength));
        ++i;  // ':'
        m.valueBegin = i;
        i = skipCompactValue(t, i);
        m.valueLength = i - m.valueBegin;
        m_members.push_back(std::move(m));
        if (t[i] == '}') return;
        ++i;  // ','
    }
}

// Searches from the back, so the last of several equal keys wins: {"a":1,"a":2} gives 2.
std::optional<std::string_view> RelayJson::value(std::string_view key) const {
    for (auto it = m_members.rbegin(); it != m_members.rend(); ++it)
        if (it->key == key) return valueText(*it);
    return std::nullopt;
}

// Nothing for a number, object or null; an empty JSON string gives an empty text, which is a
// different result.
std::optional<std::string> RelayJson::stringValue(std::string_view key) const {
    auto v = value(key);
    if (!v || v->empty() || v->front() != '"') return std::nullopt;
    return decodeString(*v);
}

// The token must include both quotes and have passed the Compactor: the reads after a backslash
// are not checked against the end.
std::string RelayJson::decodeString(std::string_view token) {
    std::string out;
    const std::string_view body = token.substr(1, token.size() - 2);
    out.reserve(body.size());
    for (std::size_t i = 0; i < body.size();) {
        if (body[i] != '\\') {
            out += body[i++];
            continue;
        }
        const char e = body[i + 1];
        i += 2;
        switch (e) {
            case 'b':
                out += '\b';
                break;
            case 'f':
                out += '\f';
                break;
            case 'n':
                out += '\n';
                break;
            case 'r':
                out += '\r';
                break;
            case 't':
                out += '\t';
                break;
            case 'u': {
                auto unit = [&](std::size_t at) {
                    std::uint32_t v = 0;
                    for (std::size_t k = 0; k < 4; ++k)
                        v = v * 16 + static_cast<std::uint32_t>(hexValue(body[at + k]));
                    return v;
                };
                std::uint32_t cp = unit(i);
                i += 4;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    const std::uint32_t low = unit(i + 2);
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    i += 6;
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                out += e;
                break;  // '"', '\\', '/'
        }
    }
    return out;
}

void RelayJson::appendString(std::string& out, std::string_view s) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x80) {
            const std::size_t len = utf8SequenceLength(s, i);
            if (len == 0) {
                // A bad byte becomes U+FFFD and only that one byte is skipped, so a good sequence
                // right behind it is kept.
                out += "\xEF\xBF\xBD";
                ++i;
            } else {
                out.append(s.substr(i, len));
                i += len;
            }
            continue;
        }
        ++i;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 0xF];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
}

}  // namespace velmor
