#pragma once
// A read-only JSON tree for texts that are only read, built by walking simdjson's on-demand
// parser over every value: its nodes sit in one vector in document order and its texts in one
// buffer, so a large file costs no allocation per value and freeing it none per node. It accepts
// what wire::parse accepts (valid UTF-8 only, no trailing text, the same nesting bound, whole
// numbers past 64 bits as doubles), and `member` reads duplicate keys as a parsed object does: the
// last one counts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/json/WireJson.h"

namespace velmor {

class FlatJson {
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

    static std::optional<FlatJson> parse(std::string_view text, std::size_t maxDepth = wire::kMaxJsonDepth);

    // A node of the tree; the root is index 0.
    class Value {
    public:
        Value(const FlatJson& tree, std::uint32_t at) : m_tree(&tree), m_at(at) {}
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
        // An object's member under `key` (the last of equal keys), or none.
        std::optional<Value> member(std::string_view key) const;
        // A number as a double; an integer as a 64-bit one, wrapping past its range.
        double number() const;
        std::int64_t integer() const;

    private:
        const FlatJson* m_tree;
        std::uint32_t m_at;
    };

    Value root() const { return {*this, 0}; }

private:
    friend class FlatJsonBuilder;
    std::string_view slice(std::uint32_t at, std::uint32_t length) const {
        return std::string_view(m_texts).substr(at, length);
    }
    std::vector<Node> m_nodes;
    std::string m_texts;
};

}  // namespace velmor
