#pragma once
// Strict reading of the runner's JSON files. Keys are matched after turning snake_case into
// camelCase ("for_you" and "forYou" both fill `forYou`; when both are written the snake_case key
// wins). A required member that is missing or null, or any member of the wrong type, marks the
// whole read as failed; the decoders then give no record. Keys no record knows are ignored.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shared/json/FlatJson.h"

namespace velmor {

class SummaryFields {
public:
    // Underscores at the very start and end stay; the words between inner underscores are joined,
    // the first lower-cased, each later one capitalised with the rest lower-cased. A key without an
    // inner underscore is returned unchanged.
    static std::string camelKey(std::string_view key);

    // `ok` is shared by every reader of one file and turns false at the first fault.
    SummaryFields(const FlatJson::Value& value, bool& ok);

    std::string text(std::string_view key);
    std::optional<std::string> optText(std::string_view key);
    std::int64_t whole(std::string_view key);
    std::optional<std::int64_t> optWhole(std::string_view key);
    std::optional<bool> optTruth(std::string_view key);
    std::optional<std::vector<std::string>> optTexts(std::string_view key);

    // A nested object read by `read`; absent when missing or null.
    template <class T>
    std::optional<T> optObject(std::string_view key, const std::function<T(SummaryFields&)>& read) {
        const auto v = find(key);
        if (!v) return std::nullopt;
        SummaryFields inner(*v, m_ok);
        if (!m_ok) return std::nullopt;
        return read(inner);
    }

    // A list of objects; absent when missing or null.
    template <class T>
    std::optional<std::vector<T>> optList(std::string_view key,
                                          const std::function<T(SummaryFields&)>& read) {
        const auto v = find(key);
        if (!v) return std::nullopt;
        if (!v->isArray()) return fail<std::vector<T>>();
        std::vector<T> out;
        out.reserve(v->size());
        for (FlatJson::Value item = v->first(), end = v->end(); item.before(end); item = item.next()) {
            SummaryFields inner(item, m_ok);
            if (!m_ok) return std::nullopt;
            out.push_back(read(inner));
            if (!m_ok) return std::nullopt;
        }
        return out;
    }

    bool ok() const { return m_ok; }

private:
    // The member under `key` (a camelCase name), or null when it is missing or JSON null.
    std::optional<FlatJson::Value> find(std::string_view key) const;
    template <class T>
    std::optional<T> fail() {
        m_ok = false;
        return std::nullopt;
    }

    struct Member {
        std::string name;      // camelCase
        std::string_view key;  // as written
        bool snake = false;
        FlatJson::Value value;
    };

    bool& m_ok;
    // A few members per object: a flat list searched in order costs less than a tree of nodes.
    // A snake_case spelling replaces a plain one.
    std::vector<Member> m_members;
};

}  // namespace velmor
