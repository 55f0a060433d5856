/*
 * Incoming text is scanned for bracket depth, parsed by nlohmann, and then read through accessors
 * that report a wrong type as a failed Result. parseObject builds on parse, and the get and opt
 * functions find a key with member and pass its value to the matching as function, so the type
 * rules for single values and for members are the same. encode goes the other way, from value to
 * text. There is no shared state.
 */
#include "shared/json/WireJson.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

namespace velmor::wire {
namespace {

using nlohmann::json;

Status wrongType(std::string_view what, const char* expected) {
    return Status::corrupt(std::string(what) + " is not " + expected + ".");
}

// Depth of brackets outside strings; stops early once past the limit. A string is skipped to its
// closing quote with memchr, since long texts are most of what a line holds: a quote is escaped when
// an odd run of backslashes stands before it.
bool withinDepth(std::string_view text, std::size_t maxDepth) {
    std::size_t depth = 0;
    const char* at = text.data();
    const char* const end = at + text.size();
    while (at < end) {
        const char c = *at++;
        if (c == '"') {
            for (;;) {
                const auto* quote = static_cast<const char*>(std::memchr(at, '"', std::size_t(end - at)));
                if (!quote) return true;  // an open string: the parser refuses it
                // The walk back stops at the start of the part not yet searched. For a\" the run
                // is 1, odd, so the search goes on past the quote; for a\\" it is 2, even, so the
                // string ends there.
                const char* run = quote;
                while (run > at && run[-1] == '\\') --run;
                at = quote + 1;
                if ((quote - run) % 2 == 0) break;
            }
        } else if (c == '[' || c == '{') {
            // With maxDepth 2, the third bracket of [[[ makes depth 3 and ends the scan.
            if (++depth > maxDepth) return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            // A closer at depth 0 is skipped, since the unsigned count would wrap. Bracket kinds
            // are not matched here; the parser rejects such text.
            --depth;
        }
    }
    return true;
}

// A non-object, an absent key and a null all give nullptr, so callers cannot tell them apart. The
// result points into `object` and must not outlive it.
const json* member(const json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return nullptr;
    return &*it;
}

}  // namespace

std::string encode(const json& value) {
    return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

Result<json> parse(std::string_view text, std::size_t maxDepth) {
    if (!withinDepth(text, maxDepth)) return Status::corrupt(kTooDeep);
    // The final false turns exceptions off, so a syntax error comes back as a discarded value,
    // which the next line tests.
    json value = json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return Status::corrupt(kNotJson);
    return value;
}

Result<json> parseObject(std::string_view text, std::size_t maxDepth) {
    auto value = parse(text, maxDepth);
    if (!value) return value.status();
    if (!value->is_object()) return Status::corrupt(kNotAnObject);
    return value;
}

Result<std::string> asString(const json& value, std::string_view what) {
    if (!value.is_string()) return wrongType(what, "text");
    return value.get<std::string>();
}

Result<std::int64_t> asInt(const json& value, std::string_view what) {
    if (value.is_number_integer()) {
        // is_number_integer is also true for unsigned values. Without this check
        // 9223372036854775808 would wrap to a negative number.
        if (value.is_number_unsigned() &&
            value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return wrongType(what, "a whole number in range");
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        // 3.0 is a whole number; 1.5 is not and is never rounded.
        double d = value.get<double>();
        // The bounds lie just inside the int64 limit of about 9.223e18, so the cast cannot
        // overflow. 1e3 is parsed as a float and gives 1000; 1e19 is refused.
        if (std::isfinite(d) && std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18)
            return static_cast<std::int64_t>(d);
    }
    return wrongType(what, "a whole number");
}

Result<double> asDouble(const json& value, std::string_view what) {
    // Integers pass too, so 3 reads as 3.0; beyond 2^53 the conversion can lose low digits.
    if (!value.is_number()) return wrongType(what, "a number");
    return value.get<double>();
}

Result<bool> asBool(const json& value, std::string_view what) {
    if (!value.is_boolean()) return wrongType(what, "true or false");
    return value.get<bool>();
}

// Each use defines a get and an opt function, with Name pasted on to pick the as function. In opt,
// a failed r holds Type rather than optional<Type>, so its status is passed on instead of r
// itself.
#define VELMOR_WIRE_ACCESSORS(Type, Name)                                                   \
    Result<Type> get##Name(const json& object, std::string_view key) {                      \
        const json* v = member(object, key);                                                \
        if (!v) return Status::corrupt("The key \"" + std::string(key) + "\" is missing."); \
        return as##Name(*v, "The key \"" + std::string(key) + "\"");                        \
    }                                                                                       \
    Result<std::optional<Type>> opt##Name(const json& object, std::string_view key) {       \
        const json* v = member(object, key);                                                \
        if (!v) return std::optional<Type>{};                                               \
        auto r = as##Name(*v, "The key \"" + std::string(key) + "\"");                      \
        if (!r) return r.status();                                                          \
        return std::optional<Type>{std::move(r).value()};                                   \
    }

VELMOR_WIRE_ACCESSORS(std::string, String)
VELMOR_WIRE_ACCESSORS(std::int64_t, Int)
VELMOR_WIRE_ACCESSORS(double, Double)
VELMOR_WIRE_ACCESSORS(bool, Bool)

#undef VELMOR_WIRE_ACCESSORS

}  // namespace velmor::wire
