#include "Velmor/summary/SummaryFields.h"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace velmor {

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
        if (end == std::string_view::npos) end = inner.size();
        const std::string_view word = inner.substr(start, end - start);
        for (std::size_t i = 0; i < word.size(); ++i) {
            const auto c = static_cast<unsigned char>(word[i]);
            out += static_cast<char>(!firstWord && i == 0 ? std::toupper(c) : std::tolower(c));
        }
        if (!word.empty()) firstWord = false;
        start = end + 1;
    }
    out += key.substr(last);
    return out;
}

SummaryFields::SummaryFields(const nlohmann::json& value, bool& ok) : m_ok(ok) {
    if (!value.is_object()) {
        m_ok = false;
        return;
    }
    m_members.reserve(value.size());
    for (auto it = value.begin(); it != value.end(); ++it) {
        std::string name = camelKey(it.key());
        const bool snake = name != it.key();
        auto seen = std::find_if(m_members.begin(), m_members.end(), [&](const Member& m) { return m.name == name; });
        if (seen == m_members.end()) {
            m_members.push_back({std::move(name), snake, &it.value()});
        } else if (snake || !seen->snake) {
            seen->snake = snake;
            seen->value = &it.value();
        }
    }
}

const nlohmann::json* SummaryFields::find(std::string_view key) const {
    for (const Member& m : m_members) {
        if (m.name == key) return m.value->is_null() ? nullptr : m.value;
    }
    return nullptr;
}

std::optional<std::string> SummaryFields::optText(std::string_view key) {
    const nlohmann::json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_string()) return fail<std::string>();
    return v->get_ref<const std::string&>();
}

std::string SummaryFields::text(std::string_view key) {
    if (!find(key)) {
        m_ok = false;
        return {};
    }
    return optText(key).value_or(std::string());
}

std::optional<std::int64_t> SummaryFields::optWhole(std::string_view key) {
    const nlohmann::json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_number_integer()) return fail<std::int64_t>();
    if (v->is_number_unsigned() && v->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        return fail<std::int64_t>();
    }
    return v->get<std::int64_t>();
}

std::int64_t SummaryFields::whole(std::string_view key) {
    if (!find(key)) {
        m_ok = false;
        return 0;
    }
    return optWhole(key).value_or(0);
}

std::optional<bool> SummaryFields::optTruth(std::string_view key) {
    const nlohmann::json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) return fail<bool>();
    return v->get<bool>();
}

std::optional<std::vector<std::string>> SummaryFields::optTexts(std::string_view key) {
    const nlohmann::json* v = find(key);
    if (!v) return std::nullopt;
    if (!v->is_array()) return fail<std::vector<std::string>>();
    std::vector<std::string> out;
    out.reserve(v->size());
    for (const nlohmann::json& item : *v) {
        if (!item.is_string()) return fail<std::vector<std::string>>();
        out.push_back(item.get_ref<const std::string&>());
    }
    return out;
}

}  // namespace velmor
