#include "shared/guard/GuardLocal.h"

#include <cmath>
#include <nlohmann/json.hpp>

#include "shared/guard/GuardJson.h"
#include "shared/json/WireJson.h"

namespace velmor {

std::optional<nlohmann::json> GuardLocal::toJson() const {
    if (askWait && !std::isfinite(*askWait)) return std::nullopt;
    nlohmann::json o = nlohmann::json::object();
    o["session"] = session;
    o["helperFolder"] = helperFolder;
    o["keyFile"] = keyFile;
    o["denied"] = denied;
    if (deniedWrite) o["deniedWrite"] = *deniedWrite;
    if (handIn) o["handIn"] = *handIn;
    o["localOnly"] = localOnly;
    if (askWait) o["askWait"] = *askWait;
    return o;
}

std::optional<GuardLocal> GuardLocal::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::nullopt;
    auto session = wire::getString(o, "session");
    auto helperFolder = wire::getString(o, "helperFolder");
    auto keyFile = wire::getString(o, "keyFile");
    auto denied = guardjson::stringList(o, "denied");
    auto handIn = wire::optString(o, "handIn");
    auto localOnly = wire::getBool(o, "localOnly");
    auto askWait = wire::optDouble(o, "askWait");
    if (!session || !helperFolder || !keyFile || !denied || !handIn || !localOnly || !askWait)
        return std::nullopt;
    GuardLocal local;
    auto it = o.find("deniedWrite");
    if (it != o.end() && !it->is_null()) {
        auto list = guardjson::stringList(o, "deniedWrite");
        if (!list) return std::nullopt;
        local.deniedWrite = std::move(*list);
    }
    local.session = std::move(*session);
    local.helperFolder = std::move(*helperFolder);
    local.keyFile = std::move(*keyFile);
    local.denied = std::move(*denied);
    local.handIn = std::move(*handIn);
    local.localOnly = *localOnly;
    local.askWait = *askWait;
    return local;
}

}  // namespace velmor
