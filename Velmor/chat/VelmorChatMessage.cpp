#include "Velmor/chat/VelmorChatMessage.h"

#include <QUuid>
#include <nlohmann/json.hpp>

#include "Velmor/chat/VelmorDayKeys.h"
#include "shared/time/WireDate.h"

namespace velmor {
namespace {

std::optional<std::chrono::system_clock::time_point> dateOf(const nlohmann::json& v) {
    if (v.is_number()) return wire::fromWireSeconds(v.get<double>());
    if (v.is_string()) return VelmorDayKeys::internetTime(v.get<std::string>());
    return std::nullopt;
}

}  // namespace

VelmorToolKind toolKindOf(std::string_view name) {
    if (name == "Read") return VelmorToolKind::Read;
    if (name == "Edit" || name == "Write" || name == "MultiEdit" || name == "NotebookEdit")
        return VelmorToolKind::Edit;
    if (name == "Bash" || name == "BashOutput" || name == "KillShell") return VelmorToolKind::Run;
    if (name == "Grep" || name == "Glob" || name == "LS") return VelmorToolKind::Search;
    if (name == "WebFetch" || name == "WebSearch") return VelmorToolKind::Web;
    if (name == "Skill") return VelmorToolKind::Skill;
    return VelmorToolKind::Other;
}

VelmorToolKind toolKindOfStep(std::string_view kind) {
    if (kind == "read") return VelmorToolKind::Read;
    if (kind == "write") return VelmorToolKind::Edit;
    if (kind == "command") return VelmorToolKind::Run;
    if (kind == "web") return VelmorToolKind::Web;
    if (kind == "search" || kind == "door") return VelmorToolKind::Search;
    return VelmorToolKind::Other;
}

std::vector<VelmorChatStep> VelmorChatMessage::trail() const {
    if (steps) return *steps;
    std::vector<VelmorChatStep> out;
    int n = 0;
    for (const auto& tool : tools) {
        VelmorChatStep s;
        s.id = id + "-" + std::to_string(n++);
        s.tool = tool;
        s.kind = toolKindOf(tool);
        s.text = tool;
        s.detail = tool;
        s.started = date;
        s.ended = date;
        out.push_back(std::move(s));
    }
    return out;
}

VelmorChatMessage VelmorChatMessage::make(Role role, std::string text, std::vector<std::string> images,
                                          State state, std::chrono::system_clock::time_point now) {
    VelmorChatMessage m;
    m.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    m.role = role;
    m.text = std::move(text);
    m.images = std::move(images);
    m.date = now;
    m.state = state;
    return m;
}

std::optional<VelmorChatMessage> VelmorChatMessage::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::nullopt;
    auto id = o.find("id");
    auto role = o.find("role");
    auto text = o.find("text");
    if (id == o.end() || !id->is_string() || role == o.end() || !role->is_string() || text == o.end() ||
        !text->is_string()) {
        return std::nullopt;
    }
    VelmorChatMessage m;
    m.id = id->get<std::string>();
    const auto r = role->get<std::string>();
    if (r == "user")
        m.role = Role::User;
    else if (r == "velmor" || r == "assistant")
        m.role = Role::Velmor;
    else
        return std::nullopt;
    m.text = text->get<std::string>();
    if (auto it = o.find("images"); it != o.end() && it->is_array()) {
        for (const auto& i : *it)
            if (i.is_string()) m.images.push_back(i.get<std::string>());
    }
    if (auto it = o.find("date"); it != o.end()) {
        auto d = dateOf(*it);
        if (!d) return std::nullopt;
        m.date = *d;
    }
    if (auto it = o.find("state"); it != o.end() && it->is_string()) {
        const auto s = it->get<std::string>();
        m.state = s == "streaming" ? State::Streaming
                  : s == "stopped" ? State::Stopped
                  : s == "failed"  ? State::Failed
                                   : State::Done;
    }
    if (auto it = o.find("durationMs"); it != o.end() && it->is_number_integer())
        m.durationMs = it->get<std::int64_t>();
    if (auto it = o.find("tools"); it != o.end() && it->is_array()) {
        for (const auto& t : *it)
            if (t.is_string()) m.tools.push_back(t.get<std::string>());
    }
    if (auto it = o.find("note"); it != o.end() && it->is_string()) m.note = it->get<std::string>();
    if (auto it = o.find("thinking"); it != o.end() && it->is_string()) m.thinking = it->get<std::string>();
    return m;
}

}  // namespace velmor
