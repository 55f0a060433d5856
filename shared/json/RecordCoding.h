#pragma once
// The one place where a wire record becomes JSON and back, in the application and the helper
// alike. A record declares its fields once, as a list of `record::field(key, &Record::member)`, and
// its `toJson`/`fromJson` are one call each:
//
//     constexpr auto kFields = std::tuple{record::field("talk", &ChatStopWire::talk),
//                                         record::field("handedOff", &ChatStopWire::handedOff)};
//     json ChatStopWire::toJson() const { return record::write(*this, kFields); }
//     std::optional<ChatStopWire> ChatStopWire::fromJson(const json& v) {
//         return record::read<ChatStopWire>(v, kFields);
//     }
//
// Reading is strict in the way WireJson's accessors are: a required member must be present, not
// null and of its type; an `std::optional` member may be absent or null and reads as no value, any
// other type fails; integers refuse 1.5, true and numbers out of range; text lists hold only text.
// Keys the record does not name are ignored. Writing leaves an optional member without a value
// out, never null. Any failure gives nothing, never a partly filled record.
//
// Member types: text, bool, whole numbers, double, `nlohmann::json` as it is, records that have
// `toJson`/`fromJson`, lists of any of these, and enums through `record::names(toName, fromName)`,
// or any type through a coder of its own (`record::field(key, member, coder)`: a value with
// `write(json&, const T&) -> bool` and `read(const json&, T&) -> bool`). `record::whole` hands an
// optional member to its coder as it is, for a key always on the wire that spells "none" itself;
// `record::wireWhole` reads a whole number as WireJson does, 3.0 as 3. `record::lenient` reads a
// member that may be missing or of another type as its default; `record::writeOrdered` keeps the
// field list's key order.
//
// `RecordCoding::encode`/`decode` turn a record (or a list of them) into wire text and back:
// compact, keys sorted at every depth, "/" not escaped, UTF-8 kept, non-finite numbers refused.

#include <concepts>
#include <cstdint>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "shared/json/WireJson.h"

namespace velmor {

namespace record {

using json = nlohmann::json;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

template <typename T>
concept Record = requires(const T& value, const json& in) {
    value.toJson();
    { T::fromJson(in) } -> std::same_as<std::optional<T>>;
};

// The coder for a member's own type, chosen by that type.
struct ByType {
    template <typename Json, typename T>
    static bool write(Json& out, const T& value) {
        if constexpr (IsVector<T>::value) {
            out = Json::array();
            for (const auto& item : value) {
                Json one;
                if (!write(one, item)) return false;
                out.push_back(std::move(one));
            }
            return true;
        } else if constexpr (Record<T>) {
            auto made = value.toJson();
            if constexpr (IsOptional<decltype(made)>::value) {
                if (!made) return false;
                out = Json(std::move(*made));
            } else {
                out = Json(std::move(made));
            }
            return true;
        } else {
            static_assert(!std::is_enum_v<T>, "an enum is written through its names: record::names");
            out = value;
            return true;
        }
    }

    template <typename T>
    static bool read(const json& in, T& out) {
        if constexpr (std::is_same_v<T, json>) {
            out = in;
            return true;
        } else if constexpr (std::is_same_v<T, std::string>) {
            if (!in.is_string()) return false;
            out = in.get_ref<const std::string&>();
            return true;
        } else if constexpr (std::is_same_v<T, bool>) {
            if (!in.is_boolean()) return false;
            out = in.get<bool>();
            return true;
        } else if constexpr (std::is_integral_v<T>) {
            if (!in.is_number_integer()) return false;
            if (in.is_number_unsigned()) {
                auto n = in.get<std::uint64_t>();
                if (n > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return false;
                out = static_cast<T>(n);
                return true;
            }
            auto n = in.get<std::int64_t>();
            if (n < static_cast<std::int64_t>(std::numeric_limits<T>::min())) return false;
            if constexpr (std::is_signed_v<T>) {
                if (n > static_cast<std::int64_t>(std::numeric_limits<T>::max())) return false;
            }
            out = static_cast<T>(n);
            return true;
        } else if constexpr (std::is_floating_point_v<T>) {
            if (!in.is_number()) return false;
            out = in.get<T>();
            return true;
        } else if constexpr (IsVector<T>::value) {
            if (!in.is_array()) return false;
            T list;
            list.reserve(in.size());
            for (const auto& item : in) {
                using Item = typename T::value_type;
                if constexpr (Record<Item>) {
                    auto one = Item::fromJson(item);
                    if (!one) return false;
                    list.push_back(std::move(*one));
                } else {
                    Item one{};
                    if (!read(item, one)) return false;
                    list.push_back(std::move(one));
                }
            }
            out = std::move(list);
            return true;
        } else {
            static_assert(Record<T>, "a member of this type needs a coder of its own");
            auto made = T::fromJson(in);
            if (!made) return false;
            out = std::move(*made);
            return true;
        }
    }
};

// An enum through its one name table: `record::names(cardChoiceName, cardChoiceFromName)`.
template <typename ToName, typename FromName>
struct Names {
    ToName toName;
    FromName fromName;

    template <typename E>
    bool write(json& out, const E& value) const {
        out = std::string(toName(value));
        return true;
    }
    template <typename E>
    bool read(const json& in, E& out) const {
        if (!in.is_string()) return false;
        auto found = fromName(in.get_ref<const std::string&>());
        if (!found) return false;
        out = *found;
        return true;
    }
};

template <typename ToName, typename FromName>
constexpr Names<ToName, FromName> names(ToName toName, FromName fromName) {
    return {toName, fromName};
}

// A list whose items go through another coder (a list of enums, say).
template <typename Item>
struct ListOf {
    Item item;

    template <typename T>
    bool write(json& out, const std::vector<T>& value) const {
        out = json::array();
        for (const auto& one : value) {
            json made;
            if (!item.write(made, one)) return false;
            out.push_back(std::move(made));
        }
        return true;
    }
    template <typename T>
    bool read(const json& in, std::vector<T>& out) const {
        if (!in.is_array()) return false;
        std::vector<T> list;
        list.reserve(in.size());
        for (const auto& one : in) {
            T value{};
            if (!item.read(one, value)) return false;
            list.push_back(std::move(value));
        }
        out = std::move(list);
        return true;
    }
};

template <typename Item>
constexpr ListOf<Item> listOf(Item item) {
    return {item};
}

// A member handed to its coder as it is, an `std::optional` too: the key is always written and must
// be present and not null; the coder says what on the wire stands for no value.
template <typename Coder>
struct Whole {
    Coder coder;
};

template <typename T>
struct IsWhole : std::false_type {};
template <typename Coder>
struct IsWhole<Whole<Coder>> : std::true_type {};

// A whole number as WireJson's accessors read one: 3.0 reads as 3; 1.5, true and numbers past the
// signed 64-bit range do not.
struct WireWhole {
    bool write(json& out, const std::int64_t& value) const {
        out = value;
        return true;
    }
    bool read(const json& in, std::int64_t& out) const {
        auto value = wire::asInt(in, "the number");
        if (!value) return false;
        out = value.value();
        return true;
    }
};

inline constexpr WireWhole wireWhole{};

// How a member stands on the wire when it has no value of its own.
enum class Presence {
    Required,     // must be present; `std::optional` members are optional whatever this says
    Defaulted,    // may be absent or null and then keeps the record's default; always written
    UnlessEmpty,  // written only when not empty; absent reads as empty, but null is a wrong value
    Lenient       // absent, null or unreadable reads as the default (an optional as none)
};

template <typename R, typename M, typename Coder>
struct Field {
    std::string_view key;
    M R::*member;
    Coder coder;
    Presence presence = Presence::Required;
};

template <typename R, typename M>
constexpr Field<R, M, ByType> field(std::string_view key, M R::*member) {
    return {key, member, ByType{}};
}

template <typename R, typename M, typename Coder>
constexpr Field<R, M, Coder> field(std::string_view key, M R::*member, Coder coder) {
    return {key, member, coder};
}

// Values by name, as one JSON object whose values all go through another coder.
template <typename Item>
struct MapOf {
    Item item;

    template <typename T>
    bool write(json& out, const std::map<std::string, T>& value) const {
        out = json::object();
        for (const auto& [key, one] : value) {
            json made;
            if (!item.write(made, one)) return false;
            out[key] = std::move(made);
        }
        return true;
    }
    template <typename T>
    bool read(const json& in, std::map<std::string, T>& out) const {
        if (!in.is_object()) return false;
        std::map<std::string, T> map;
        for (auto it = in.begin(); it != in.end(); ++it) {
            T one{};
            if (!item.read(it.value(), one)) return false;
            map.emplace(it.key(), std::move(one));
        }
        out = std::move(map);
        return true;
    }
};

template <typename Item>
constexpr MapOf<Item> mapOf(Item item) {
    return {item};
}

// Values by name, each read by its own type (texts, lists, records).
inline constexpr MapOf<ByType> byName{};

// A member that may be missing on the wire, reading as the record's own default.
template <typename R, typename M>
constexpr Field<R, M, ByType> defaulted(std::string_view key, M R::*member) {
    return {key, member, ByType{}, Presence::Defaulted};
}

template <typename R, typename M, typename Coder>
constexpr Field<R, M, Coder> defaulted(std::string_view key, M R::*member, Coder coder) {
    return {key, member, coder, Presence::Defaulted};
}

// A member read loosely, as output of another program may hold it: absent, null or of another
// type keeps the record's default (an `std::optional` reads as none) instead of refusing the record.
template <typename R, typename M>
constexpr Field<R, M, ByType> lenient(std::string_view key, M R::*member) {
    return {key, member, ByType{}, Presence::Lenient};
}

template <typename R, typename M, typename Coder>
constexpr Field<R, M, Coder> lenient(std::string_view key, M R::*member, Coder coder) {
    return {key, member, coder, Presence::Lenient};
}

template <typename R, typename M, typename Coder>
constexpr Field<R, M, Whole<Coder>> whole(std::string_view key, M R::*member, Coder coder) {
    return {key, member, Whole<Coder>{coder}};
}

// A list (or text) that is left off the wire when empty, so records without one keep their form.
template <typename R, typename M>
constexpr Field<R, M, ByType> unlessEmpty(std::string_view key, M R::*member) {
    return {key, member, ByType{}, Presence::UnlessEmpty};
}

template <typename R, typename M, typename Coder>
constexpr Field<R, M, Coder> unlessEmpty(std::string_view key, M R::*member, Coder coder) {
    return {key, member, coder, Presence::UnlessEmpty};
}

namespace detail {

// A coder that writes into any JSON type (ByType) writes nested records in their own order; one
// that writes only `json` has its value copied across.
template <typename Json, typename Coder, typename T>
bool writeValue(Json& out, const Coder& coder, const T& value) {
    if constexpr (requires { coder.write(out, value); }) {
        return coder.write(out, value);
    } else {
        json one;
        if (!coder.write(one, value)) return false;
        out = Json(std::move(one));
        return true;
    }
}

template <typename Json, typename R, typename M, typename Coder>
bool writeOne(Json& out, const R& value, const Field<R, M, Coder>& f) {
    const M& member = value.*(f.member);
    Json one;
    if constexpr (IsWhole<Coder>::value) {
        if (!writeValue(one, f.coder.coder, member)) return false;
    } else if constexpr (IsOptional<M>::value) {
        if (!member) return true;
        if (!writeValue(one, f.coder, *member)) return false;
    } else {
        if constexpr (requires { member.empty(); }) {
            if (f.presence == Presence::UnlessEmpty && member.empty()) return true;
        }
        if (!writeValue(one, f.coder, member)) return false;
    }
    out[std::string(f.key)] = std::move(one);
    return true;
}

template <typename R, typename M, typename Coder>
bool readOne(const json& in, R& value, const Field<R, M, Coder>& f) {
    M& member = value.*(f.member);
    auto found = in.find(f.key);
    const bool absent = found == in.end() || found->is_null();
    if constexpr (IsWhole<Coder>::value) {
        if (absent) return false;
        return f.coder.coder.read(*found, member);
    } else if constexpr (IsOptional<M>::value) {
        member.reset();
        if (absent) return true;
        typename M::value_type one{};
        if (!f.coder.read(*found, one)) return f.presence == Presence::Lenient;
        member = std::move(one);
        return true;
    } else {
        if (f.presence == Presence::UnlessEmpty && found == in.end()) return true;
        if (absent) return f.presence == Presence::Defaulted || f.presence == Presence::Lenient;
        if (f.presence != Presence::Lenient) return f.coder.read(*found, member);
        // Read aside, so that a value refused half way leaves the default whole.
        M one{};
        if (f.coder.read(*found, one)) member = std::move(one);
        return true;
    }
}

}  // namespace detail

// The record as a JSON object; nothing when a member cannot be written (a record member that fails).
template <typename R, typename Fields>
std::optional<json> tryWrite(const R& value, const Fields& fields) {
    json out = json::object();
    bool ok = std::apply([&](const auto&... f) { return (detail::writeOne(out, value, f) && ...); }, fields);
    if (!ok) return std::nullopt;
    return out;
}

// For records whose members always write.
template <typename R, typename Fields>
json write(const R& value, const Fields& fields) {
    json out = json::object();
    std::apply([&](const auto&... f) { (detail::writeOne(out, value, f), ...); }, fields);
    return out;
}

// The same object with its keys in the field list's order, for files whose key order is fixed.
template <typename R, typename Fields>
nlohmann::ordered_json writeOrdered(const R& value, const Fields& fields) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    std::apply([&](const auto&... f) { (detail::writeOne(out, value, f), ...); }, fields);
    return out;
}

// Reads into a default-made record; `check` (if given) may refuse a record whose members read but
// do not agree with each other.
template <typename R, typename Fields>
std::optional<R> read(const json& in, const Fields& fields) {
    if (!in.is_object()) return std::nullopt;
    R value{};
    bool ok = std::apply([&](const auto&... f) { return (detail::readOne(in, value, f) && ...); }, fields);
    if (!ok) return std::nullopt;
    return value;
}

template <typename R, typename Fields, typename Check>
std::optional<R> read(const json& in, const Fields& fields, Check check) {
    auto value = read<R>(in, fields);
    if (!value || !check(*value)) return std::nullopt;
    return value;
}

// The one member of an enumeration object (`{"deny": {"_0": "…"}}`) whose key is among `cases`:
// which case, and its payload, which must be an object. Other keys are ignored; nothing when no
// key or more than one names a case.
struct OneCase {
    std::size_t index = 0;
    const json* payload = nullptr;
};

template <typename Cases>
std::optional<OneCase> oneCase(const json& in, const Cases& cases) {
    if (!in.is_object()) return std::nullopt;
    std::optional<OneCase> found;
    for (auto it = in.begin(); it != in.end(); ++it) {
        std::size_t index = 0;
        for (const auto& name : cases) {
            if (it.key() == std::string_view(name)) {
                if (found) return std::nullopt;
                found = OneCase{index, &it.value()};
            }
            ++index;
        }
    }
    if (!found || !found->payload->is_object()) return std::nullopt;
    return found;
}

// Non-finite numbers have no JSON form; nlohmann would write them as null.
bool allFinite(const json& value);

template <typename T>
std::optional<json> toJson(const T& value) {
    json out;
    if (!ByType::write(out, value)) return std::nullopt;
    return out;
}

template <typename T>
std::optional<T> fromJson(const json& in) {
    if constexpr (Record<T>) return T::fromJson(in);
    T value{};
    if (!ByType::read(in, value)) return std::nullopt;
    return value;
}

}  // namespace record

struct RecordCoding {
    template <typename T>
    static std::optional<std::string> encode(const T& value) {
        try {
            auto json = record::toJson(value);
            if (!json || !record::allFinite(*json)) return std::nullopt;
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
            return record::fromJson<T>(*parsed);
        } catch (...) {
            return std::nullopt;
        }
    }
};

}  // namespace velmor
