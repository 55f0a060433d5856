#pragma once
// A JSON document that keeps what a rewrite must not disturb: object keys in file order (repeated
// keys included), numbers, true, false and null as their source text, and strings with their
// exact escapes. Only the layout is normalised: text() has one fixed layout, two blanks per level.
// The installer edits Claude Code's settings.json with it, so that entries that are not ours come
// back byte for byte, and the app writes its own config files through it in a chosen key order.
// A plain value type; no shared state.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shared/core/Status.h"

namespace velmor {

class OrderedJSON {
public:
    enum class Kind { Object, Array, Raw, Quoted };

    // Deeper nesting is refused by parse(), so hostile input cannot exhaust the stack of the
    // parser, the printer or the destructor.
    static constexpr std::size_t kMaxDepth = 256;

    struct Member;

    // The ordered pairs of an object. Reading and writing a key act on its first pair; later
    // pairs with the same key stay as they are.
    class Pairs {
    public:
        const OrderedJSON* get(std::string_view key) const;
        // Replaces the first pair's value in place, or appends a pair when the key is missing.
        void set(std::string_view key, OrderedJSON value);
        // Removes the first pair with the key; nothing when there is none.
        void remove(std::string_view key);
        bool contains(std::string_view key) const { return get(key) != nullptr; }

        std::vector<Member> items;
    };

    OrderedJSON() : m_kind(Kind::Raw), m_text("null") {}
    static OrderedJSON object(Pairs pairs = {});
    static OrderedJSON array(std::vector<OrderedJSON> elements = {});
    // `text` must be the source text of a number, true, false or null.
    static OrderedJSON raw(std::string text);
    // A string holding `text`, encoded: quotation marks, backslashes and control characters
    // escaped, "/" and non-ASCII characters written as themselves.
    static OrderedJSON quote(std::string_view text);

    // `value` as an ordered document, object keys ascending. Refuses what has no JSON form: invalid
    // UTF-8 and numbers that are not finite.
    static Result<OrderedJSON> fromValue(const nlohmann::json& value);

    // One complete JSON value surrounded only by blanks, tabs, line feeds and carriage returns;
    // nullopt otherwise (a byte order mark, trailing commas and comments included).
    static std::optional<OrderedJSON> parse(std::string_view bytes, std::size_t maxDepth = kMaxDepth);

    // The value printed at `indent`; never ends with a line feed.
    std::string text(std::string_view indent = {}) const;

    Kind kind() const { return m_kind; }
    bool isObject() const { return m_kind == Kind::Object; }
    bool isArray() const { return m_kind == Kind::Array; }
    bool isQuoted() const { return m_kind == Kind::Quoted; }
    // Source text of a raw or quoted value (quotes and escapes included); empty otherwise.
    const std::string& sourceText() const { return m_text; }
    // The decoded text of a quoted value; nullopt for other kinds or when it cannot be decoded.
    std::optional<std::string> string() const;

    const Pairs& pairs() const { return m_pairs; }
    Pairs& pairs() { return m_pairs; }
    const std::vector<OrderedJSON>& elements() const { return m_elements; }
    std::vector<OrderedJSON>& elements() { return m_elements; }

    // Equal when both print the same at the empty indent.
    bool operator==(const OrderedJSON& other) const;

private:
    friend class OrderedJSONParser;
    // `text` has already been checked to be a JSON string literal.
    static OrderedJSON fromQuotedSource(std::string text);
    void print(std::string& out, const std::string& indent) const;

    Kind m_kind;
    std::string m_text;
    std::vector<OrderedJSON> m_elements;
    Pairs m_pairs;
};

struct OrderedJSON::Member {
    std::string key;  // decoded
    OrderedJSON value;
};

}  // namespace velmor
