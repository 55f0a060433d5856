#include "shared/guard/GuardAsk.h"

#include <array>
#include <nlohmann/json.hpp>

#include "shared/guard/GuardJson.h"
#include "shared/json/WireJson.h"

namespace velmor {
namespace {

struct CaseInfo {
    std::string_view name;
    std::string_view label;
    bool lastComponent;
    std::string_view start;
    std::string_view end;
};

constexpr std::array<CaseInfo, 9> kCases = {{
    {"exit", "host", false, "Velmor asks before anything goes to ", "."},
    {"irreversible", "what", false, "Velmor asks before ", ": it cannot be taken back."},
    {"codeRunsLater", "path", true, "Velmor asks before changing ", ": it makes code run later."},
    {"secretFile", "path", true, "Velmor asks before opening ", ": it looks like a secret."},
    {"secondName", "path", true, "Velmor asks before opening ", ": it has a second name."},
    {"outsideSandbox", "family", false, "Velmor asks before ", " runs outside its limits."},
    {"appleEvents", "what", false, "Velmor asks before ", " drives another app."},
    {"searchOverClosed", "path", true, "Velmor asks before searching all of ",
     ": it holds a place Velmor keeps closed."},
    {"serverCall", "server", false, "Velmor asks before each call to ", ", as the person chose."},
}};

const CaseInfo& info(GuardAsk::Case kind) {
    return kCases[static_cast<std::size_t>(kind)];
}

}  // namespace

std::string_view guardAskName(GuardAsk::Case kind) {
    return info(kind).name;
}

std::string lastPathComponent(std::string_view path) {
    if (path.empty()) return {};
    auto end = path.find_last_not_of('/');
    if (end == std::string_view::npos) return "/";
    auto trimmed = path.substr(0, end + 1);
    auto slash = trimmed.rfind('/');
    return std::string(slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
}

std::string GuardAsk::line() const {
    const auto& c = info(kind);
    std::string inserted = c.lastComponent ? lastPathComponent(value) : value;
    std::string out;
    out.reserve(c.start.size() + inserted.size() + c.end.size());
    out.append(c.start).append(inserted).append(c.end);
    return out;
}

nlohmann::json GuardAsk::toJson() const {
    const auto& c = info(kind);
    nlohmann::json payload = nlohmann::json::object();
    payload[std::string(c.label)] = value;
    if (kind == Case::ServerCall) payload["tool"] = tool;
    nlohmann::json o = nlohmann::json::object();
    o[std::string(c.name)] = std::move(payload);
    return o;
}

std::optional<GuardAsk> GuardAsk::fromJson(const nlohmann::json& value) {
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> v;
        for (const auto& c : kCases) v.push_back(c.name);
        return v;
    }();
    auto member = guardjson::caseMember(value, names);
    if (!member) return std::nullopt;
    GuardAsk ask;
    ask.kind = static_cast<Case>(member->index);
    auto main = wire::getString(*member->payload, kCases[member->index].label);
    if (!main) return std::nullopt;
    ask.value = std::move(*main);
    if (ask.kind == Case::ServerCall) {
        auto tool = wire::getString(*member->payload, "tool");
        if (!tool) return std::nullopt;
        ask.tool = std::move(*tool);
    }
    return ask;
}

}  // namespace velmor
