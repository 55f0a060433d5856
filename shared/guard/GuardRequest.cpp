#include "shared/guard/GuardRequest.h"

#include <array>
#include <nlohmann/json.hpp>

#include "shared/guard/GuardJson.h"
#include "shared/json/WireJson.h"

namespace velmor {
namespace {

constexpr std::array<std::string_view, 10> kKindNames = {"readFile",  "writeFile", "command",     "webFetch",
                                                         "webSearch", "door",      "otherServer", "subAgent",
                                                         "other",     "askTool"};

}  // namespace

std::string_view guardKindName(GuardRequest::Kind kind) {
    return kKindNames[static_cast<std::size_t>(kind)];
}

std::optional<GuardRequest::Kind> guardKindFromName(std::string_view name) {
    for (std::size_t i = 0; i < kKindNames.size(); ++i)
        if (kKindNames[i] == name) return static_cast<GuardRequest::Kind>(i);
    return std::nullopt;
}

nlohmann::json GuardRequest::toJson() const {
    nlohmann::json o = nlohmann::json::object();
    o["kind"] = std::string(guardKindName(kind));
    o["tool"] = tool;
    if (server) o["server"] = *server;
    o["paths"] = paths;
    if (command) o["command"] = *command;
    o["urls"] = urls;
    o["args"] = args;
    o["leavesSandbox"] = leavesSandbox;
    if (toolUseID) o["toolUseID"] = *toolUseID;
    o["cwd"] = cwd;
    o["incomplete"] = incomplete;
    if (text) o["text"] = *text;
    // Written only when there are some, so every other request keeps its form.
    if (!edits.empty()) {
        nlohmann::json pairs = nlohmann::json::array();
        for (const auto& [from, to] : edits) pairs.push_back(nlohmann::json::array({from, to}));
        o["edits"] = std::move(pairs);
    }
    return o;
}

std::optional<GuardRequest> GuardRequest::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::nullopt;
    auto kindName = wire::getString(o, "kind");
    auto tool = wire::getString(o, "tool");
    auto server = wire::optString(o, "server");
    auto paths = guardjson::stringList(o, "paths");
    auto command = wire::optString(o, "command");
    auto urls = guardjson::stringList(o, "urls");
    auto args = guardjson::stringList(o, "args");
    auto leaves = wire::getBool(o, "leavesSandbox");
    auto toolUseID = wire::optString(o, "toolUseID");
    auto cwd = wire::getString(o, "cwd");
    auto incomplete = wire::getBool(o, "incomplete");
    auto text = wire::optString(o, "text");
    if (!text) return std::nullopt;
    std::vector<std::pair<std::string, std::string>> edits;
    if (auto found = o.find("edits"); found != o.end()) {
        if (!found->is_array()) return std::nullopt;
        for (const auto& pair : *found) {
            if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string())
                return std::nullopt;
            edits.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
        }
    }
    if (!kindName || !tool || !server || !paths || !command || !urls || !args || !leaves || !toolUseID ||
        !cwd || !incomplete)
        return std::nullopt;
    auto kind = guardKindFromName(*kindName);
    if (!kind) return std::nullopt;
    GuardRequest r;
    r.kind = *kind;
    r.tool = std::move(*tool);
    r.server = std::move(*server);
    r.paths = std::move(*paths);
    r.command = std::move(*command);
    r.urls = std::move(*urls);
    r.args = std::move(*args);
    r.leavesSandbox = *leaves;
    r.toolUseID = std::move(*toolUseID);
    r.cwd = std::move(*cwd);
    r.incomplete = *incomplete;
    r.text = std::move(*text);
    r.edits = std::move(edits);
    return r;
}

}  // namespace velmor
