#pragma once
// The relay's own small JSON layer. The relay only needs to check that a text is JSON, rewrite it
// without white space, and splice a few top-level members in or out; building a document tree for
// that would cost more than the rest of a run. Values stay as compact text and are copied as they
// came (escapes included), so every key the relay does not touch passes through unchanged.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

class RelayJson {
public:
    // One top-level member: its decoded key and where its key token and value sit in text().
    struct Member {
        std::string key;
        std::size_t keyBegin = 0;
        std::size_t keyLength = 0;
        std::size_t valueBegin = 0;
        std::size_t valueLength = 0;
    };

    // Validates `text` as one JSON value (RFC 8259, strict UTF-8, paired surrogates) and keeps its
    // compact form. Nothing when the text is not JSON.
    static std::optional<RelayJson> parse(std::string_view text);
    // The same for a text already known to be compact and valid (a value taken from another
    // RelayJson); skips the validation pass.
    static RelayJson fromCompact(std::string_view compact);

    const std::string& text() const { return m_text; }
    bool isObject() const { return !m_text.empty() && m_text.front() == '{'; }
    const std::vector<Member>& members() const { return m_members; }

    std::string_view keyToken(const Member& m) const { return {m_text.data() + m.keyBegin, m.keyLength}; }
    std::string_view valueText(const Member& m) const {
        return {m_text.data() + m.valueBegin, m.valueLength};
    }

    // The compact text of member `key`, the last one when a key repeats (as a reader keeping the
    // last value sees it). Nothing when absent or when this is not an object.
    std::optional<std::string_view> value(std::string_view key) const;
    // The decoded value of member `key` when it is a string.
    std::optional<std::string> stringValue(std::string_view key) const;

    // Decodes one valid string token (with its quotes) to UTF-8.
    static std::string decodeString(std::string_view token);
    // Appends `s` as a string token. Bytes that are not valid UTF-8 become U+FFFD.
    static void appendString(std::string& out, std::string_view s);
    static std::string quoted(std::string_view s) {
        std::string out;
        appendString(out, s);
        return out;
    }

private:
    void indexMembers();

    std::string m_text;
    std::vector<Member> m_members;
};

}  // namespace velmor
