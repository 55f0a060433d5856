#include "shared/json/FlatJson.h"

#include <limits>
#include <nlohmann/json.hpp>

namespace velmor {

class FlatJsonBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    FlatJsonBuilder(FlatJson& tree, std::size_t maxDepth) : m_tree(tree), m_maxDepth(maxDepth) {}

    bool null() override { return add(FlatJson::Kind::Null); }
    bool boolean(bool value) override {
        if (!add(FlatJson::Kind::Boolean)) return false;
        m_tree.m_nodes.back().truth = value;
        return true;
    }
    bool number_integer(number_integer_t value) override {
        if (!add(FlatJson::Kind::Integer)) return false;
        m_tree.m_nodes.back().integer = value;
        return true;
    }
    bool number_unsigned(number_unsigned_t value) override {
        if (!add(FlatJson::Kind::Unsigned)) return false;
        m_tree.m_nodes.back().whole = value;
        return true;
    }
    bool number_float(number_float_t value, const string_t&) override {
        if (!add(FlatJson::Kind::Float)) return false;
        m_tree.m_nodes.back().number = value;
        return true;
    }
    bool string(string_t& value) override {
        if (!add(FlatJson::Kind::String)) return false;
        auto& node = m_tree.m_nodes.back();
        node.textAt = keep(value);
        node.textLength = static_cast<std::uint32_t>(value.size());
        return true;
    }
    bool binary(binary_t&) override { return false; }
    bool start_object(std::size_t) override { return open(FlatJson::Kind::Object); }
    bool key(string_t& value) override {
        m_keyAt = keep(value);
        m_keyLength = static_cast<std::uint32_t>(value.size());
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(FlatJson::Kind::Array); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

private:
    std::uint32_t keep(const std::string& text) {
        const auto at = static_cast<std::uint32_t>(m_tree.m_texts.size());
        m_tree.m_texts += text;
        return at;
    }
    bool add(FlatJson::Kind kind) {
        if (m_tree.m_nodes.size() >= std::numeric_limits<std::uint32_t>::max() - 1) return false;
        FlatJson::Node node;
        node.kind = kind;
        node.end = static_cast<std::uint32_t>(m_tree.m_nodes.size() + 1);
        if (!m_open.empty() && m_tree.m_nodes[m_open.back()].kind == FlatJson::Kind::Object) {
            node.keyAt = m_keyAt;
            node.keyLength = m_keyLength;
        }
        m_tree.m_nodes.push_back(node);
        return true;
    }
    bool open(FlatJson::Kind kind) {
        if (m_open.size() >= m_maxDepth) return false;
        if (!add(kind)) return false;
        m_open.push_back(static_cast<std::uint32_t>(m_tree.m_nodes.size() - 1));
        return true;
    }
    bool close() {
        m_tree.m_nodes[m_open.back()].end = static_cast<std::uint32_t>(m_tree.m_nodes.size());
        m_open.pop_back();
        return true;
    }

    FlatJson& m_tree;
    std::size_t m_maxDepth;
    std::vector<std::uint32_t> m_open;
    std::uint32_t m_keyAt = 0, m_keyLength = 0;
};

std::optional<FlatJson> FlatJson::parse(std::string_view text, std::size_t maxDepth) {
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    FlatJson tree;
    tree.m_texts.reserve(text.size());
    FlatJsonBuilder builder(tree, maxDepth);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok || tree.m_nodes.empty()) return std::nullopt;
    return tree;
}

std::size_t FlatJson::Value::size() const {
    std::size_t n = 0;
    for (Value child = first(), last = end(); child.before(last); child = child.next()) ++n;
    return n;
}

std::optional<FlatJson::Value> FlatJson::Value::member(std::string_view key) const {
    std::optional<Value> found;
    if (!isObject()) return found;
    for (Value child = first(), last = end(); child.before(last); child = child.next()) {
        if (child.key() == key) found = child;
    }
    return found;
}

double FlatJson::Value::number() const {
    switch (kind()) {
        case Kind::Integer:
            return static_cast<double>(node().integer);
        case Kind::Unsigned:
            return static_cast<double>(node().whole);
        case Kind::Float:
            return node().number;
        default:
            return 0;
    }
}

std::int64_t FlatJson::Value::integer() const {
    switch (kind()) {
        case Kind::Integer:
            return node().integer;
        case Kind::Unsigned:
            return static_cast<std::int64_t>(node().whole);
        case Kind::Float:
            return static_cast<std::int64_t>(node().number);
        default:
            return 0;
    }
}

}  // namespace velmor
