#include "Velmor/runner/VelmorEntry.h"

#include <nlohmann/json.hpp>

namespace velmor {

namespace {

std::optional<std::string> textMember(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

std::optional<VelmorEntry> VelmorEntry::fromJson(const nlohmann::json& object) {
    if (!object.is_object()) return std::nullopt;
    auto id = textMember(object, "id");
    auto token = textMember(object, "token");
    if (!id || !token) return std::nullopt;
    VelmorEntry e;
    e.id = *id;
    e.token = *token;
    e.time = textMember(object, "t").value_or("");
    e.lane = textMember(object, "lane").value_or("");
    e.who = textMember(object, "who").value_or("");
    e.replyTo = textMember(object, "reply_to");
    e.text = textMember(object, "text").value_or("");
    static const nlohmann::json empty = nlohmann::json::object();
    auto refsIt = object.find("refs");
    const nlohmann::json& refs = refsIt != object.end() && refsIt->is_object() ? *refsIt : empty;
    auto sources = refs.find("sources");
    if (sources != refs.end() && sources->is_array()) {
        bool allObjects = true;
        for (const auto& s : *sources) allObjects = allObjects && s.is_object();
        if (allObjects) {
            for (const auto& s : *sources) {
                auto file = textMember(s, "file");
                if (!file) continue;
                Source src{*file, 1};
                auto line = s.find("line");
                if (line != s.end() && line->is_number())
                    src.line = static_cast<std::int64_t>(line->get<double>());
                e.sources.push_back(src);
            }
        }
    }
    e.file = textMember(refs, "file");
    e.report = textMember(refs, "report");
    e.agentSession = textMember(object, "agent_session");
    e.agentFolder = textMember(object, "agent_folder");
    e.agentLine = textMember(object, "agent_line");
    return e;
}

}  // namespace velmor
