#pragma once
// A read-only JSON tree for the runner's summary files, built straight from nlohmann's SAX
// events: its nodes sit in one vector in document order and its texts in one buffer, so reading a
// large "for-you.json" costs no allocation per value and freeing it none per node. It accepts what
// wire::parse accepts (the same lexer, no trailing text, nesting at most wire::kMaxJsonDepth) and
// reads duplicate keys as a parsed object does: the last one counts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

class SummaryJson {
public:
    enum class Kind : std::uint8_t { Null, Boolean, Integer, Unsigned, Float, String, Array, Object };

    struct Node {
        Kind kind = Kind::Null;
        bool truth = false;
        std::uint32_t end = 0;                     // one past this node's last descendant: its next sibling
        std::uint32_t keyAt = 0, keyLength = 0;    // the member name, inside an object
        std::uint32_t textAt = 0, textLength = 0;  // a string's bytes
        union {
            std::int64_t integer = 0;
            std::uint64_t whole;
            double number;
        };
    };

    static std::optional<SummaryJson> parse(std::string_view text);

    // A node of the tree; the root is index 0.
    class Value {
    public:
        Value(const SummaryJson& tree, std::uint32_t at) : m_tree(&tree), m_at(at) {}
        Kind kind() const { return node().kind; }
        bool isNull() const { return kind() == Kind::Null; }
        bool isObject() const { return kind() == Kind::Object; }
        bool isArray() const { return kind() == Kind::Array; }
        bool isString() const { return kind() == Kind::String; }
        bool isInteger() const { return kind() == Kind::Integer || kind() == Kind::Unsigned; }
        bool isBoolean() const { return kind() == Kind::Boolean; }
        std::string_view text() const { return m_tree->slice(node().textAt, node().textLength); }
        std::string_view key() const { return m_tree->slice(node().keyAt, node().keyLength); }
        const Node& node() const { return m_tree->m_nodes[m_at]; }
        std::size_t size() const;
        // The children of an array or object in document order, each Value past the last.
        Value first() const { return {*m_tree, m_at + 1}; }
        Value next() const { return {*m_tree, node().end}; }
        bool before(const Value& end) const { return m_at < end.m_at; }
        Value end() const { return {*m_tree, node().end}; }

    private:
        const SummaryJson* m_tree;
        std::uint32_t m_at;
    };

    Value root() const { return {*this, 0}; }

private:
    friend class SummaryJsonBuilder;
    std::string_view slice(std::uint32_t at, std::uint32_t length) const {
        return std::string_view(m_texts).substr(at, length);
    }
    std::vector<Node> m_nodes;
    std::string m_texts;
};

}  // namespace velmor
