#include "shared/guard/GuardVerdict.h"

#include <nlohmann/json.hpp>

#include "shared/guard/GuardJson.h"
#include "shared/json/WireJson.h"

namespace velmor {

nlohmann::json GuardVerdict::toJson() const {
    nlohmann::json payload = nlohmann::json::object();
    nlohmann::json o = nlohmann::json::object();
    switch (kind) {
        case Case::Pass:
            o["pass"] = payload;
            break;
        case Case::Allow:
            o["allow"] = payload;
            break;
        case Case::Ask:
            payload["_0"] = question ? question->toJson() : GuardAsk{}.toJson();
            o["ask"] = std::move(payload);
            break;
        case Case::Deny:
            payload["_0"] = message;
            o["deny"] = std::move(payload);
            break;
    }
    return o;
}

std::optional<GuardVerdict> GuardVerdict::fromJson(const nlohmann::json& value) {
    static const std::vector<std::string_view> names = {"pass", "allow", "ask", "deny"};
    auto member = guardjson::caseMember(value, names);
    if (!member) return std::nullopt;
    switch (static_cast<Case>(member->index)) {
        case Case::Pass:
            return pass();
        case Case::Allow:
            return allow();
        case Case::Ask: {
            auto it = member->payload->find("_0");
            if (it == member->payload->end()) return std::nullopt;
            auto question = GuardAsk::fromJson(*it);
            if (!question) return std::nullopt;
            return ask(std::move(*question));
        }
        case Case::Deny: {
            auto text = wire::getString(*member->payload, "_0");
            if (!text) return std::nullopt;
            return deny(std::move(*text));
        }
    }
    return std::nullopt;
}

}  // namespace velmor
