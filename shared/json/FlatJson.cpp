/*
 * Parses JSON text into one array of nodes plus one string of texts, and answers lookups on the
 * result. FlatJson::parse pads the text, lets FlatJsonBuilder walk it once, and refuses it if
 * anything is left over. Nodes are stored parent first, each followed by its whole subtree, and
 * `end` gives the index just past that subtree. Keys and strings are held as offset and length
 * into the shared text, so the finished tree does not depend on the parser or the input.
 */
#include "shared/json/FlatJson.h"

#include <simdjson.h>

#include <limits>

namespace velmor {

namespace od = simdjson::ondemand;

// Walks simdjson's on-demand view of one text into the flat tree. Every value is visited, so the
// whole text is validated as a tree parser would: a syntax error anywhere refuses the text.
class FlatJsonBuilder {
public:
    // The tree is filled in place; after a failed walk it is incomplete and must be dropped, as
    // parse() does.
    FlatJsonBuilder(FlatJson& tree, std::size_t maxDepth) : m_tree(tree), m_maxDepth(maxDepth) {}

    // Works on the document itself and on values inside it: both answer the same questions.
    template <typename V>
    bool value(V& v, std::size_t depth, std::uint32_t keyAt, std::uint32_t keyLength) {
        od::json_type type;
        if (v.type().get(type)) return false;
        switch (type) {
            case od::json_type::object: {
                // The root has depth 0 and only containers count. With a limit of 2, [[1]] is
                // accepted and [[[1]]] is refused.
                if (depth >= m_maxDepth) return false;
                od::object object;
                if (v.get_object().get(object)) return false;
                // Kept as an index because the recursion below adds more nodes to the same
                // container before this one is finished.
                const std::uint32_t at = add(FlatJson::Kind::Object, keyAt, keyLength);
                if (at == kFull) return false;
                for (auto field : object) {
                    std::string_view key;
                    // The key must be read before the value, since the on-demand view only moves
                    // forward. It is copied into the tree because the parser's string buffer is
                    // reused by the next parse.
                    if (field.unescaped_key().get(key)) return false;
                    const std::uint32_t childKeyAt = keep(key);
                    od::value child;
                    if (field.value().get(child)) return false;
                    if (!value(child, depth + 1, childKeyAt, static_cast<std::uint32_t>(key.size())))
                        return false;
                }
                // Known only once all children are in. For {"a":[1,2],"b":3} the nodes are object
                // 0, array 1, numbers 2 and 3, and "b" 4, so the array ends at 4 and the object at
                // 5.
                m_tree.m_nodes[at].end = static_cast<std::uint32_t>(m_tree.m_nodes.size());
                return true;
            }
            case od::json_type::array: {
                if (depth >= m_maxDepth) return false;
                od::array array;
                if (v.get_array().get(array)) return false;
                const std::uint32_t at = add(FlatJson::Kind::Array, keyAt, keyLength);
                if (at == kFull) return false;
                for (auto item : array) {
                    od::value child;
                    if (item.get(child)) return false;
                    // Items have no key, so they carry offset 0 and length 0.
                    if (!value(child, depth + 1, 0, 0)) return false;
                }
                m_tree.m_nodes[at].end = static_cast<std::uint32_t>(m_tree.m_nodes.size());
                return true;
            }
            case od::json_type::string: {
                std::string_view text;
                if (v.get_string().get(text)) return false;
                const std::uint32_t at = add(FlatJson::Kind::String, keyAt, keyLength);
                if (at == kFull) return false;
                m_tree.m_nodes[at].textAt = keep(text);
                m_tree.m_nodes[at].textLength = static_cast<std::uint32_t>(text.size());
                return true;
            }
            case od::json_type::boolean: {
                bool truth = false;
                if (v.get_bool().get(truth)) return false;
                const std::uint32_t at = add(FlatJson::Kind::Boolean, keyAt, keyLength);
                if (at == kFull) return false;
                m_tree.m_nodes[at].truth = truth;
                return true;
            }
            case od::json_type::null: {
                bool null = false;
                // The type is judged from the first character alone, so the full spelling is
                // checked here.
                if (v.is_null().get(null) || !null) return false;
                return add(FlatJson::Kind::Null, keyAt, keyLength) != kFull;
            }
            case od::json_type::number:
                return number(v, keyAt, keyLength);
        }
        return false;
    }

private:
    // Marks "no node"; add() stops early enough that it is never a real index.
    static constexpr std::uint32_t kFull = std::numeric_limits<std::uint32_t>::max();

    // Integers keep their 64-bit value; a whole number past 64 bits reads as a double, as the
    // tree parser reads it, and a number past a double's range is refused.
    template <typename V>
    bool number(V& v, std::uint32_t keyAt, std::uint32_t keyLength) {
        od::number_type type;
        if (v.get_number_type().get(type)) return false;
        if (type == od::number_type::signed_integer) {
            std::int64_t n = 0;
            if (!v.get_int64().get(n)) {
                const std::uint32_t at = add(FlatJson::Kind::Integer, keyAt, keyLength);
                if (at == kFull) return false;
                m_tree.m_nodes[at].integer = n;
                return true;
            }
        } else if (type == od::number_type::unsigned_integer) {
            std::uint64_t n = 0;
            if (!v.get_uint64().get(n)) {
                const std::uint32_t at = add(FlatJson::Kind::Unsigned, keyAt, keyLength);
                if (at == kFull) return false;
                m_tree.m_nodes[at].whole = n;
                return true;
            }
        }
        // Reached by fractions and exponents, and by whole numbers that did not fit above:
        // 18446744073709551615 stays Unsigned, while 18446744073709551616 becomes a Float.
        double d = 0;
        if (v.get_double().get(d)) return false;
        const std::uint32_t at = add(FlatJson::Kind::Float, keyAt, keyLength);
        if (at == kFull) return false;
        m_tree.m_nodes[at].number = d;
        return true;
    }

    // Returns an offset, which stays right when the string grows or the tree is moved. It fits 32
    // bits because unescaped text is never longer than its source, and parse() limits the source.
    std::uint32_t keep(std::string_view text) {
        const auto at = static_cast<std::uint32_t>(m_tree.m_texts.size());
        m_tree.m_texts.append(text);
        return at;
    }
    // The new node's index, or kFull when the tree cannot index another.
    std::uint32_t add(FlatJson::Kind kind, std::uint32_t keyAt, std::uint32_t keyLength) {
        // The margin of one keeps both the index and `end`, which is one higher, below kFull.
        if (m_tree.m_nodes.size() >= kFull - 1) return kFull;
        const auto at = static_cast<std::uint32_t>(m_tree.m_nodes.size());
        FlatJson::Node& node = m_tree.m_nodes.emplace_back();
        node.kind = kind;
        // Right as it stands for a scalar, whose subtree is itself; objects and arrays overwrite
        // it after their children.
        node.end = at + 1;
        node.keyAt = keyAt;
        node.keyLength = keyLength;
        return at;
    }

    FlatJson& m_tree;
    std::size_t m_maxDepth;
};

std::optional<FlatJson> FlatJson::parse(std::string_view text, std::size_t maxDepth) {
    // Every offset and length in the tree is 32 bits wide, so longer text is refused before any
    // work.
    if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    // One parser and one padded copy per thread: the lines come one after another, and the
    // parser's buffers grow once to the longest.
    thread_local od::parser parser;
    thread_local std::string padded;
    padded.assign(text);
    // simdjson may read past the end of the text, so that memory has to exist. The length passed
    // to it below is still text.size(), so the padding is not parsed as content.
    padded.resize(text.size() + simdjson::SIMDJSON_PADDING, ' ');
    od::document document;
    // The document reads from `padded` and uses the parser's buffers, so neither may be touched
    // until the walk is over.
    if (parser.iterate(simdjson::padded_string_view(padded.data(), text.size(), padded.size())).get(document))
        return std::nullopt;
    FlatJson tree;
    tree.m_texts.reserve(text.size());
    FlatJsonBuilder builder(tree, maxDepth);
    if (!builder.value(document, 0, 0, 0) || tree.m_nodes.empty()) return std::nullopt;
    // Text after the root value is refused, as a tree parser refuses it.
    // (the walk left nothing unread when the document has no location left).
    const char* rest = nullptr;
    if (document.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) return std::nullopt;
    return tree;
}

// Counts direct children only, by stepping from sibling to sibling, so the cost grows with their
// number; avoid calling it in a loop condition.
std::size_t FlatJson::Value::size() const {
    std::size_t n = 0;
    for (Value child = first(), last = end(); child.before(last); child = child.next()) ++n;
    return n;
}

std::optional<FlatJson::Value> FlatJson::Value::member(std::string_view key) const {
    std::optional<Value> found;
    if (!isObject()) return found;
    // Runs to the end instead of stopping at a match, so the last duplicate wins: {"a":1,"a":2}
    // gives 2.
    for (Value child = first(), last = end(); child.before(last); child = child.next()) {
        if (child.key() == key) found = child;
    }
    return found;
}

// Gives 0 for anything that is not a number, so check the kind where 0 matters. Integers beyond
// 2^53 may be rounded.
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
        // The fraction is cut off toward zero: 2.9 gives 2 and -2.9 gives -2.
        case Kind::Float:
            return static_cast<std::int64_t>(node().number);
        default:
            return 0;
    }
}

}  // namespace velmor
