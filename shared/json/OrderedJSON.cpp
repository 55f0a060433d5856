/*
 * Turns JSON text into a tree of ordered values and prints that tree back in one layout. Parsing
 * is a single recursive pass whose methods share one cursor: brackets, commas and colons are
 * checked here, while nlohmann judges each string literal and scalar. Trees can also be built from
 * an nlohmann value or from plain text. Printing walks the tree and copies scalars and string
 * values from their stored source, and equality compares the printed results.
 */
#include "shared/json/OrderedJSON.h"

#include "shared/text/Utf8.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace velmor {
namespace {

// Just the four blanks the JSON grammar allows; std::isspace would also let a vertical tab or form
// feed through.
bool isSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

}  // namespace

// Recursive descent over the bytes; each level of nesting is one call deep, bounded by maxDepth.
class OrderedJSONParser {
public:
    OrderedJSONParser(std::string_view bytes, std::size_t maxDepth) : m_bytes(bytes), m_maxDepth(maxDepth) {}

    // Good for one call per parser, since the cursor starts at 0 and is not reset. Whatever
    // remains after the value and its trailing blanks fails the parse, so "1 2" gives nothing.
    std::optional<OrderedJSON> document() {
        auto v = value(0);
        if (!v) return std::nullopt;
        space();
        if (m_pos != m_bytes.size()) return std::nullopt;
        return v;
    }

private:
    bool atEnd() const { return m_pos >= m_bytes.size(); }
    // Needs atEnd() to be false, which each caller tests first. The cast keeps bytes from 0x80 up
    // from turning negative where char is signed.
    unsigned char peek() const { return static_cast<unsigned char>(m_bytes[m_pos]); }

    void space() {
        while (!atEnd() && isSpace(peek())) ++m_pos;
    }

    // On success the cursor stands just past the value. On failure it stays wherever it stopped,
    // which is harmless because each caller gives up as well and nothing backtracks.
    std::optional<OrderedJSON> value(std::size_t depth) {
        space();
        if (atEnd()) return std::nullopt;
        unsigned char c = peek();
        if (c == '"') {
            auto text = quoted();
            if (!text) return std::nullopt;
            return OrderedJSON::fromQuotedSource(std::move(*text));
        }
        if (c == '[') return arrayValue(depth + 1);
        if (c == '{') return objectValue(depth + 1);
        return scalar();
    }

    std::optional<OrderedJSON> arrayValue(std::size_t depth) {
        // The root is read at depth 0 and its first bracket counts as 1, so "[[1]]" needs a
        // maxDepth of at least 2, and a maxDepth of 0 admits scalars and strings only.
        if (depth > m_maxDepth) return std::nullopt;
        ++m_pos;
        space();
        std::vector<OrderedJSON> elements;
        if (!atEnd() && peek() == ']') {
            ++m_pos;
            return OrderedJSON::array();
        }
        for (;;) {
            // After a comma another value must follow: in "[1,]" this call lands on "]", scalar()
            // finds an empty run and the whole parse fails.
            auto v = value(depth);
            if (!v) return std::nullopt;
            elements.push_back(std::move(*v));
            space();
            if (atEnd()) return std::nullopt;
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == ']') {
                ++m_pos;
                return OrderedJSON::array(std::move(elements));
            }
            return std::nullopt;
        }
    }

    std::optional<OrderedJSON> objectValue(std::size_t depth) {
        if (depth > m_maxDepth) return std::nullopt;
        ++m_pos;
        space();
        OrderedJSON::Pairs pairs;
        if (!atEnd() && peek() == '}') {
            ++m_pos;
            return OrderedJSON::object();
        }
        for (;;) {
            space();
            auto keyText = quoted();
            if (!keyText) return std::nullopt;
            // The key is stored decoded, so that get() and set() match "a" however the file
            // escaped it.
            auto key = OrderedJSON::fromQuotedSource(std::move(*keyText)).string();
            if (!key) return std::nullopt;
            space();
            if (atEnd() || peek() != ':') return std::nullopt;
            ++m_pos;
            auto v = value(depth);
            if (!v) return std::nullopt;
            // Appended, not set: a repeated key is kept as a further pair.
            pairs.items.push_back({std::move(*key), std::move(*v)});
            space();
            if (atEnd()) return std::nullopt;
            if (peek() == ',') {
                ++m_pos;
                continue;
            }
            if (peek() == '}') {
                ++m_pos;
                return OrderedJSON::object(std::move(pairs));
            }
            return std::nullopt;
        }
    }

    // The source text of a string literal, quotes included, once it is a valid JSON string.
    std::optional<std::string> quoted() {
        if (atEnd() || peek() != '"') return std::nullopt;
        std::size_t start = m_pos;
        std::size_t i = m_pos + 1;
        for (;;) {
            if (i >= m_bytes.size()) return std::nullopt;
            char c = m_bytes[i];
            if (c == '\\') {
                // Steps over the escaped character too, so an escaped quotation mark does not end
                // the literal. For the six bytes "a\"b" the index goes 1, 2, 4, 5 and stops at the
                // last quote. A backslash at the very end carries it past the size, which the
                // check above catches.
                i += 2;
                continue;
            }
            if (c == '"') break;
            ++i;
        }
        std::string text = repairUtf8(m_bytes.substr(start, i + 1 - start));
        // Advances by the length in the source, not that of the repaired text, which may differ.
        m_pos = i + 1;
        if (!nlohmann::json::accept(text)) return std::nullopt;
        return text;
    }

    // Takes the run up to a blank, comma or closing bracket and leaves the judgement to nlohmann,
    // so "tru", "01" and "1[2" are each cut out whole and then refused.
    std::optional<OrderedJSON> scalar() {
        std::size_t start = m_pos;
        while (!atEnd()) {
            unsigned char c = peek();
            if (isSpace(c) || c == ',' || c == ']' || c == '}') break;
            ++m_pos;
        }
        if (m_pos == start) return std::nullopt;
        std::string text = repairUtf8(m_bytes.substr(start, m_pos - start));
        if (!nlohmann::json::accept(text)) return std::nullopt;
        return OrderedJSON::raw(std::move(text));
    }

    std::string_view m_bytes;
    std::size_t m_maxDepth;
    std::size_t m_pos = 0;
};

// The pointer leads into `items`: appending or removing a pair can leave it dangling.
const OrderedJSON* OrderedJSON::Pairs::get(std::string_view key) const {
    for (const auto& m : items)
        if (m.key == key) return &m.value;
    return nullptr;
}

void OrderedJSON::Pairs::set(std::string_view key, OrderedJSON value) {
    for (auto& m : items) {
        if (m.key == key) {
            m.value = std::move(value);
            return;
        }
    }
    items.push_back({std::string(key), std::move(value)});
}

void OrderedJSON::Pairs::remove(std::string_view key) {
    for (auto it = items.begin(); it != items.end(); ++it) {
        if (it->key == key) {
            items.erase(it);
            // Must return here, as the erase has invalidated the iterator.
            return;
        }
    }
}

OrderedJSON OrderedJSON::object(Pairs pairs) {
    OrderedJSON v;
    v.m_kind = Kind::Object;
    // A default value is the raw text "null"; without clearing it, sourceText() would report
    // "null" for an object.
    v.m_text.clear();
    v.m_pairs = std::move(pairs);
    return v;
}

OrderedJSON OrderedJSON::array(std::vector<OrderedJSON> elements) {
    OrderedJSON v;
    v.m_kind = Kind::Array;
    v.m_text.clear();
    v.m_elements = std::move(elements);
    return v;
}

OrderedJSON OrderedJSON::raw(std::string text) {
    OrderedJSON v;
    v.m_kind = Kind::Raw;
    v.m_text = std::move(text);
    return v;
}

OrderedJSON OrderedJSON::quote(std::string_view text) {
    // Invalid UTF-8 becomes U+FFFD rather than failing: quoting never fails.
    std::string encoded =
        nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    return fromQuotedSource(std::move(encoded));
}

OrderedJSON OrderedJSON::fromQuotedSource(std::string text) {
    OrderedJSON v;
    v.m_kind = Kind::Quoted;
    v.m_text = std::move(text);
    return v;
}

Result<OrderedJSON> OrderedJSON::fromValue(const nlohmann::json& value) {
    if (value.is_object()) {
        Pairs pairs;
        // nlohmann's object is a std::map: iteration is byte order, which for UTF-8 is code point order.
        for (const auto& item : value.items()) {
            // Converted only to learn whether the key is valid UTF-8; the result is dropped.
            // Without this a bad key would be accepted and print() would later write U+FFFD in its
            // place.
            auto key = fromValue(nlohmann::json(item.key()));
            if (!key) return key.status();
            auto member = fromValue(item.value());
            if (!member) return member.status();
            pairs.items.push_back({item.key(), std::move(*member)});
        }
        return object(std::move(pairs));
    }
    if (value.is_array()) {
        std::vector<OrderedJSON> elements;
        elements.reserve(value.size());
        for (const auto& element : value) {
            auto e = fromValue(element);
            if (!e) return e.status();
            elements.push_back(std::move(*e));
        }
        return array(std::move(elements));
    }
    // Tested before dump(), which would write NaN or infinity as null instead of failing.
    if (value.is_number_float() && !std::isfinite(value.get<double>()))
        return Status::invalid("A number that is not finite has no JSON form.");
    // With the strict handler dump() throws on invalid UTF-8, and the catch turns that into a
    // status.
    try {
        // No ASCII escaping and no escaped slashes: UTF-8 and "/" are written as they are.
        std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
        return value.is_string() ? fromQuotedSource(std::move(text)) : raw(std::move(text));
    } catch (const nlohmann::json::exception& e) {
        return Status::invalid(std::string("The value has no JSON form: ") + e.what());
    }
}

std::optional<OrderedJSON> OrderedJSON::parse(std::string_view bytes, std::size_t maxDepth) {
    OrderedJSONParser parser(bytes, maxDepth);
    return parser.document();
}

std::optional<std::string> OrderedJSON::string() const {
    if (m_kind != Kind::Quoted) return std::nullopt;
    try {
        auto parsed = nlohmann::json::parse(m_text);
        if (!parsed.is_string()) return std::nullopt;
        return parsed.get<std::string>();
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}

std::string OrderedJSON::text(std::string_view indent) const {
    std::string out;
    print(out, std::string(indent));
    return out;
}

// `indent` is the prefix of the line the value starts on, which the caller has already written; it
// is used here only for the closing bracket, and children get two blanks more. At the empty indent
// {"a":[1]} puts "a" after two blanks, 1 after four, and the closing "]" after two.
void OrderedJSON::print(std::string& out, const std::string& indent) const {
    switch (m_kind) {
        case Kind::Raw:
        case Kind::Quoted:
            out += m_text;
            return;
        case Kind::Array: {
            if (m_elements.empty()) {
                out += "[]";
                return;
            }
            std::string inner = indent + "  ";
            out += "[\n";
            for (std::size_t i = 0; i < m_elements.size(); ++i) {
                if (i > 0) out += ",\n";
                out += inner;
                m_elements[i].print(out, inner);
            }
            out += "\n";
            out += indent;
            out += "]";
            return;
        }
        case Kind::Object: {
            if (m_pairs.items.empty()) {
                out += "{}";
                return;
            }
            std::string inner = indent + "  ";
            out += "{\n";
            for (std::size_t i = 0; i < m_pairs.items.size(); ++i) {
                if (i > 0) out += ",\n";
                out += inner;
                // Keys are held decoded, so they are encoded again here.
                out += quote(m_pairs.items[i].key).m_text;
                out += ": ";
                m_pairs.items[i].value.print(out, inner);
            }
            out += "\n";
            out += indent;
            out += "}";
            return;
        }
    }
}

// Compares source spelling and key order, not meaning: 1.0 differs from 1, and two objects with
// the same pairs in another order differ. Blanks between tokens in the parsed text do not count.
bool OrderedJSON::operator==(const OrderedJSON& other) const {
    return text() == other.text();
}

}  // namespace velmor
