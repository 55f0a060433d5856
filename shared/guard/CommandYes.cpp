#include "shared/guard/CommandYes.h"

#include <nlohmann/json.hpp>

#include "shared/guard/GuardJson.h"
#include "shared/json/WireJson.h"

namespace velmor {

nlohmann::json CommandYes::toJson() const {
    nlohmann::json o = nlohmann::json::object();
    o["words"] = words;
    o["folder"] = folder;
    nlohmann::json digests = nlohmann::json::object();
    for (const auto& [path, digest] : hashes) digests[path] = digest;
    o["hashes"] = std::move(digests);
    o["roots"] = roots;
    o["print"] = print;
    return o;
}

std::optional<CommandYes> CommandYes::fromJson(const nlohmann::json& o) {
    auto words = guardjson::stringList(o, "words");
    auto folder = wire::getString(o, "folder");
    auto roots = guardjson::stringList(o, "roots");
    auto print = wire::getString(o, "print");
    if (!words || !folder || !roots || !print) return std::nullopt;
    auto it = o.find("hashes");
    if (it == o.end() || !it->is_object()) return std::nullopt;
    CommandYes yes;
    for (auto h = it->begin(); h != it->end(); ++h) {
        if (!h.value().is_string()) return std::nullopt;
        yes.hashes[h.key()] = h.value().get<std::string>();
    }
    yes.words = std::move(*words);
    yes.folder = std::move(*folder);
    yes.roots = std::move(*roots);
    yes.print = std::move(*print);
    return yes;
}

}  // namespace velmor
