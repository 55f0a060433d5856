#pragma once
// The one place where a wire record becomes JSON text and back, in the application and the
// helper alike: compact, keys sorted at every depth, "/" not escaped, UTF-8 kept. Every failure
// (no text, bad UTF-8 or JSON, a wrong type, a missing key, an unknown case, a non-finite number)
// gives nothing, never a partly filled value; callers answer with their own message.
//
// A record takes part by declaring `toJson() const` (returning json, or optional json when it can
// fail) and `static std::optional<T> fromJson(const json&)`. Lists of such records are coded as
// JSON arrays; a list fails whole when one item fails.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "shared/json/WireJson.h"

namespace velmor {

namespace guardcoding_detail {

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
std::optional<nlohmann::json> toJson(const T& value) {
    if constexpr (IsVector<T>::value) {
        nlohmann::json list = nlohmann::json::array();
        for (const auto& item : value) {
            auto one = toJson(item);
            if (!one) return std::nullopt;
            list.push_back(std::move(*one));
        }
        return list;
    } else {
        return std::optional<nlohmann::json>(value.toJson());
    }
}

template <typename T>
std::optional<T> fromJson(const nlohmann::json& value) {
    if constexpr (IsVector<T>::value) {
        if (!value.is_array()) return std::nullopt;
        T list;
        list.reserve(value.size());
        for (const auto& item : value) {
            auto one = fromJson<typename T::value_type>(item);
            if (!one) return std::nullopt;
            list.push_back(std::move(*one));
        }
        return list;
    } else {
        return T::fromJson(value);
    }
}

// Non-finite numbers have no JSON form; nlohmann would write them as null.
bool allFinite(const nlohmann::json& value);

}  // namespace guardcoding_detail

struct GuardCoding {
    template <typename T>
    static std::optional<std::string> encode(const T& value) {
        try {
            auto json = guardcoding_detail::toJson(value);
            if (!json || !guardcoding_detail::allFinite(*json)) return std::nullopt;
            return wire::encode(*json);
        } catch (...) {
            return std::nullopt;
        }
    }

    template <typename T>
    static std::optional<T> decode(const std::optional<std::string>& text) {
        if (!text) return std::nullopt;
        try {
            auto parsed = wire::parse(*text);
            if (!parsed) return std::nullopt;
            return guardcoding_detail::fromJson<T>(*parsed);
        } catch (...) {
            return std::nullopt;
        }
    }
};

}  // namespace velmor
