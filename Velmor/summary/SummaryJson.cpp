/*
 * Turns SAX events into a flat tree: each value appends one node, and keys and strings go into a
 * shared buffer as offset and length. A container's end index is filled in when it closes, which
 * lets a reader step over a whole subtree at once. For {"a":[1,2],"b":3} the nodes are the object
 * (end 5), the array (end 4), 1, 2 and 3, so from the array the next sibling is node 4.
 */
#include "Velmor/summary/SummaryJson.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

// A handler that returns false stops the parse. The value handlers call add() first and then fill
// in the node it has just put at the back of the vector.
class SummaryJsonBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit SummaryJsonBuilder(SummaryJson& tree) : m_tree(tree) {}

    bool null() override { return add(SummaryJson::Kind::Null); }
    bool boolean(bool value) override {
        if (!add(SummaryJson::Kind::Boolean)) return false;
        m_tree.m_nodes.back().truth = value;
        return true;
    }
    bool number_integer(number_integer_t value) override {
        if (!add(SummaryJson::Kind::Integer)) return false;
        m_tree.m_nodes.back().integer = value;
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (!add(SummaryJson::Kind::Unsigned)) return false;
        m_tree.m_nodes.back().whole = value;
        return true;
    }
    bool number_float(number_float_t value, const string_t&) override {
        if (!add(SummaryJson::Kind::Float)) return false;
        m_tree.m_nodes.back().number = value;
        return true;
    }
    bool string(string_t& value) override {
        if (!add(SummaryJson::Kind::String)) return false;
        auto& node = m_tree.m_nodes.back();
        node.textAt = keep(value);
        node.textLength = static_cast<std::uint32_t>(value.size());
        return true;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(SummaryJson::Kind::Object); }
    // The key waits here until the next add() copies it. A nested object takes its own name before
    // its members overwrite these two fields.
    bool key(string_t& value) override {
        m_keyAt = keep(value);
        m_keyLength = static_cast<std::uint32_t>(value.size());
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(SummaryJson::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    // The 32-bit offset cannot overflow: parse() refuses longer inputs, and a decoded JSON string
    // never takes more bytes than its written form.
    std::uint32_t keep(const std::string& text) {
        const auto at = static_cast<std::uint32_t>(m_tree.m_texts.size());
        m_tree.m_texts += text;
        return at;
    }
    bool add(SummaryJson::Kind kind) {
        if (m_tree.m_nodes.size() >= std::numeric_limits<std::uint32_t>::max() - 1) return false;
        SummaryJson::Node node;
        node.kind = kind;
        // Right at once for a scalar, which has no descendants; for a container it is provisional
        // until close() replaces it.
        node.end = static_cast<std::uint32_t>(m_tree.m_nodes.size() + 1);
        // Without this test, items of an array would carry whichever key was read last.
        if (!m_open.empty() && m_tree.m_nodes[m_open.back()].kind == SummaryJson::Kind::Object) {
            node.keyAt = m_keyAt;
            node.keyLength = m_keyLength;
        }
        m_tree.m_nodes.push_back(node);
        return true;
    }
    bool open(SummaryJson::Kind kind) {
        // Checked before the node is added: m_open holds the containers around this one, so
        // exactly kMaxJsonDepth levels can be open together.
        if (m_open.size() >= wire::kMaxJsonDepth) return false;
        if (!add(kind)) return false;
        m_open.push_back(static_cast<std::uint32_t>(m_tree.m_nodes.size() - 1));
        return true;
    }
    bool close() {
        // Nodes appended since the container was opened are its descendants, so the current size
        // is one past the last of them.
        m_tree.m_nodes[m_open.back()].end = static_cast<std::uint32_t>(m_tree.m_nodes.size());
        m_open.pop_back();
        return true;
    }

    SummaryJson& m_tree;
    // Indices of the containers still open, innermost last. Pointers would dangle when m_nodes
    // grows.
    std::vector<std::uint32_t> m_open;
    std::uint32_t m_keyAt = 0, m_keyLength = 0;
};

std::optional<SummaryJson> SummaryJson::parse(std::string_view text) {
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    SummaryJson tree;
    tree.m_texts.reserve(text.size());
    SummaryJsonBuilder builder(tree);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception&) {
        // Running out of memory inside a handler also ends as "no tree" rather than as an
        // exception.
        ok = false;
    }
    if (!ok || tree.m_nodes.empty()) return std::nullopt;
    return tree;
}

// Hops from sibling to sibling, so the cost grows with the number of children and a loop should
// not call it at each step. [[1,2],3] gives 2, a scalar 0.
std::size_t SummaryJson::Value::size() const {
    std::size_t n = 0;
    for (Value child = first(), last = end(); child.before(last); child = child.next()) ++n;
    return n;
}

}  // namespace velmor
