#include "shared/link/HelperFrame.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

namespace {

// Each reader gives false for a present value of the wrong type; null counts as absent.
bool readText(const nlohmann::json& o, const char* key, std::optional<std::string>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

bool readInt(const nlohmann::json& o, const char* key, std::optional<std::int64_t>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (it->is_number_integer()) {
        out = it->get<std::int64_t>();
        return true;
    }
    if (it->is_number_unsigned()) {
        auto v = it->get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
        out = static_cast<std::int64_t>(v);
        return true;
    }
    return false;
}

bool readInt32(const nlohmann::json& o, const char* key, std::optional<std::int32_t>& out) {
    std::optional<std::int64_t> wide;
    if (!readInt(o, key, wide)) return false;
    if (!wide) return true;
    if (*wide < std::numeric_limits<std::int32_t>::min() || *wide > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(*wide);
    return true;
}

bool readBool(const nlohmann::json& o, const char* key, std::optional<bool>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    out = it->get<bool>();
    return true;
}

bool readDouble(const nlohmann::json& o, const char* key, std::optional<double>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if (!it->is_number()) return false;
    out = it->get<double>();
    return true;
}

template <typename T>
void put(nlohmann::json& o, const char* key, const std::optional<T>& value) {
    if (value) o[key] = *value;
}

}  // namespace

nlohmann::json HelperFrame::toJson() const {
    nlohmann::json o = nlohmann::json::object();
    o["kind"] = kind;
    put(o, "id", id);
    put(o, "wire", wire);
    put(o, "nonce", nonce);
    put(o, "proof", proof);
    put(o, "role", role);
    put(o, "session", session);
    put(o, "pid", pid);
    put(o, "executable", executable);
    put(o, "verb", verb);
    put(o, "ok", ok);
    put(o, "why", why);
    put(o, "uptime", uptime);
    put(o, "shims", shims);
    put(o, "payload", payload);
    return o;
}

std::optional<HelperFrame> HelperFrame::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::nullopt;
    auto kindIt = o.find("kind");
    if (kindIt == o.end() || !kindIt->is_string()) return std::nullopt;
    HelperFrame f;
    f.kind = kindIt->get<std::string>();
    bool good = readInt(o, "id", f.id) && readInt(o, "wire", f.wire) && readText(o, "nonce", f.nonce) &&
                readText(o, "proof", f.proof) && readText(o, "role", f.role) &&
                readText(o, "session", f.session) && readInt32(o, "pid", f.pid) &&
                readText(o, "executable", f.executable) && readText(o, "verb", f.verb) &&
                readBool(o, "ok", f.ok) && readText(o, "why", f.why) && readDouble(o, "uptime", f.uptime) &&
                readInt(o, "shims", f.shims) && readText(o, "payload", f.payload);
    if (!good) return std::nullopt;
    return f;
}

WireResult<std::string> HelperFrame::body() const {
    std::string text = wire::encode(toJson());
    if (text.size() > kMaxBodyBytes) return HelperWire::Failure::tooLarge();
    return text;
}

WireResult<HelperFrame> HelperFrame::fromBody(std::string_view body) {
    auto parsed = wire::parseObject(body);
    if (!parsed) return HelperWire::Failure::malformed();
    auto frame = fromJson(parsed.value());
    if (!frame) return HelperWire::Failure::malformed();
    return std::move(*frame);
}

}  // namespace velmor
