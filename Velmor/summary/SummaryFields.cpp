/*
 * Gathers the members of one JSON object into a flat list under camelCase names, then hands them
 * out by type. The constructor does the renaming and settles clashes once, so the getters only
 * search by name. The getters, and readers of nested objects, report faults through one bool owned
 * by the caller. They carry on after a fault with empty or zero results, so a caller has to check
 * that flag before it uses what it read.
 */
#include "Velmor/summary/SummaryFields.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace velmor {

// Trims the outer underscores, rebuilds the words between them, then puts the outer ones back. For
// "_for_you_", first is 1 and last is 8, the inner part "for_you" becomes "forYou", and the result
// is "_forYou_".
std::string SummaryFields::camelKey(std::string_view key) {
    std::size_t first = 0;
    while (first < key.size() && key[first] == '_') ++first;
    if (first == key.size()) return std::string(key);
    std::size_t last = key.size();
    while (last > first && key[last - 1] == '_') --last;
    const std::string_view inner = key.substr(first, last - first);
    if (inner.find('_') == std::string_view::npos) return std::string(key);
    std::string out(key.substr(0, first));
    bool firstWord = true;
    std::size_t start = 0;
    while (start <= inner.size()) {
        std::size_t end = inner.find('_', start);
        // The end has to be a real index here: npos + 1 would wrap to 0 and the loop would start
        // over for ever.
        if (end == std::string_view::npos) end = inner.size();
        const std::string_view word = inner.substr(start, end - start);
        for (std::size_t i = 0; i < word.size(); ++i) {
            // toupper and tolower are undefined for negative values, which a plain char can hold
            // for bytes above 127.
            const auto c = static_cast<unsigned char>(word[i]);
            out += static_cast<char>(!firstWord && i == 0 ? std::toupper(c) : std::tolower(c));
        }
        if (!word.empty()) firstWord = false;
        start = end + 1;
    }
    out += key.substr(last);
    return out;
}

// The flag is only ever cleared here, never set, so the caller has to start it at true. A value
// that is not an object leaves the member list empty, and each later lookup then finds nothing.
SummaryFields::SummaryFields(const FlatJson::Value& value, bool& ok) : m_ok(ok) {
    if (!value.isObject()) {
        m_ok = false;
        return;
    }
    m_members.reserve(8);
    for (FlatJson::Value it = value.first(), end = value.end(); it.before(end); it = it.next()) {
        const std::string_view key = it.key();
        std::string name = key.find('_') == std::string_view::npos ? std::string(key) : camelKey(key);
        // Only a key that the renaming changed counts as snake_case; "_id" comes back as it was
        // and counts as plain.
        const bool snake = name != key;
        auto seen =
            std::find_if(m_members.begin(), m_members.end(), [&](const Member& m) { return m.name == name; });
        if (seen == m_members.end()) {
            m_members.push_back({std::move(name), key, snake, it});
            continue;
        }
        // As a parsed object reads them, keys in byte order with the last of equal keys counting:
        // a snake_case spelling replaces a plain one, and the later of two in that order wins.
        const bool replace = snake ? (!seen->snake || key >= seen->key) : !seen->snake;
        // With "for_you" and "for__you" in one object, "for_you" wins in either order, since 'y'
        // sorts after '_'. Among plain spellings the later member wins.
        if (replace) {
            seen->key = key;
            seen->snake = snake;
            seen->value = it;
        }
    }
}

// Names in the list are unique, so the first match settles the search. A name with an inner
// underscore finds nothing, because members are stored under their converted names.
std::optional<FlatJson::Value> SummaryFields::find(std::string_view key) const {
    for (const Member& m : m_members) {
        if (m.name == key) return m.value.isNull() ? std::nullopt : std::optional<FlatJson::Value>(m.value);
    }
    return std::nullopt;
}

std::optional<std::string> SummaryFields::optText(std::string_view key) {
    const auto v = find(key);
    if (!v) return std::nullopt;
    if (!v->isString()) return fail<std::string>();
    return std::string(v->text());
}

std::string SummaryFields::text(std::string_view key) {
    // optText gives nothing both for a missing member and for one of the wrong type, but clears
    // the flag only for the second. Absence is therefore tested here first.
    if (!find(key)) {
        m_ok = false;
        return {};
    }
    return optText(key).value_or(std::string());
}

std::optional<std::int64_t> SummaryFields::optWhole(std::string_view key) {
    const auto v = find(key);
    if (!v) return std::nullopt;
    if (!v->isInteger()) return fail<std::int64_t>();
    if (v->kind() == FlatJson::Kind::Unsigned) {
        // 9223372036854775807 still fits; one more would turn negative in the cast, so it counts
        // as a fault instead.
        if (v->node().whole > static_cast<std::uint64_t>(INT64_MAX)) return fail<std::int64_t>();
        return static_cast<std::int64_t>(v->node().whole);
    }
    return v->node().integer;
}

std::int64_t SummaryFields::whole(std::string_view key) {
    if (!find(key)) {
        m_ok = false;
        return 0;
    }
    return optWhole(key).value_or(0);
}

std::optional<bool> SummaryFields::optTruth(std::string_view key) {
    const auto v = find(key);
    if (!v) return std::nullopt;
    if (!v->isBoolean()) return fail<bool>();
    return v->node().truth;
}

std::optional<std::vector<std::string>> SummaryFields::optTexts(std::string_view key) {
    const auto v = find(key);
    if (!v) return std::nullopt;
    if (!v->isArray()) return fail<std::vector<std::string>>();
    std::vector<std::string> out;
    out.reserve(v->size());
    for (FlatJson::Value item = v->first(), end = v->end(); item.before(end); item = item.next()) {
        // One item that is not a string, null included, drops the whole list and fails the read.
        if (!item.isString()) return fail<std::vector<std::string>>();
        out.emplace_back(item.text());
    }
    return out;
}

}  // namespace velmor
