#include "Velmor/chat/VelmorChatMessage.h"

#include <QUuid>
#include <nlohmann/json.hpp>

#include "shared/text/UnicodeText.h"
#include "shared/time/WireDate.h"

namespace velmor {
namespace {

// Spaces, tabs and the other Unicode space separators; line breaks are not horizontal.
bool horizontalSpace(UChar32 c) {
    return c == U'\t' || u_charType(c) == U_SPACE_SEPARATOR;
}

std::string trimHorizontal(const std::string& s) {
    const icu::UnicodeString u = text::fromUtf8(s);
    int32_t b = 0, e = u.length();
    while (b < e && horizontalSpace(u.char32At(b))) b = u.moveIndex32(b, 1);
    while (e > b && horizontalSpace(u.char32At(u.moveIndex32(e, -1)))) e = u.moveIndex32(e, -1);
    return text::toUtf8(u.tempSubStringBetween(b, e));
}

}  // namespace

std::vector<VelmorChatStep> VelmorChatMessage::trail() const {
    if (steps) return *steps;
    std::vector<VelmorChatStep> out;
    out.reserve(tools.size());
    std::size_t i = 0;
    for (const auto& line : tools) {
        const auto space = line.find(' ');
        const std::string name = space == std::string::npos ? line : line.substr(0, space);
        const std::string rest = trimHorizontal(line.substr(name.size()));
        VelmorChatStep s;
        s.id = "old-" + std::to_string(i++);
        s.tool = name;
        s.kind = toolKindOf(name);
        s.text = rest.empty() ? name : name == "Read" ? "Read " + rest : rest;
        s.detail = line;
        if (name == "Skill") s.skill = rest;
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

const char* VelmorChatMessage::roleText(Role role) {
    return role == Role::User ? "user" : "velmor";
}

std::optional<VelmorChatMessage::Role> VelmorChatMessage::roleFromText(std::string_view text) {
    if (text == "user") return Role::User;
    if (text == "velmor") return Role::Velmor;
    return std::nullopt;
}

const char* VelmorChatMessage::stateText(State state) {
    switch (state) {
        case State::Streaming:
            return "streaming";
        case State::Done:
            return "done";
        case State::Stopped:
            return "stopped";
        case State::Failed:
            break;
    }
    return "failed";
}

std::optional<VelmorChatMessage::State> VelmorChatMessage::stateFromText(std::string_view text) {
    for (auto s : {State::Streaming, State::Done, State::Stopped, State::Failed})
        if (text == stateText(s)) return s;
    return std::nullopt;
}

nlohmann::ordered_json VelmorChatMessage::toJson() const {
    nlohmann::ordered_json o;
    o["id"] = id;
    o["role"] = roleText(role);
    o["text"] = text;
    o["images"] = images;
    o["date"] = storedSeconds(date);
    o["state"] = stateText(state);
    if (durationMs) o["durationMs"] = *durationMs;
    o["tools"] = tools;
    if (note) o["note"] = *note;
    if (steps) {
        auto list = nlohmann::ordered_json::array();
        for (const auto& s : *steps) list.push_back(s.toJson());
        o["steps"] = std::move(list);
    }
    if (thinking) o["thinking"] = *thinking;
    return o;
}

std::optional<VelmorChatMessage> VelmorChatMessage::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::nullopt;
    auto find = [&](const char* key) -> const nlohmann::json* {
        auto it = o.find(key);
        return it == o.end() || it->is_null() ? nullptr : &*it;
    };
    auto strings = [](const nlohmann::json* v) -> std::optional<std::vector<std::string>> {
        if (!v || !v->is_array()) return std::nullopt;
        std::vector<std::string> out;
        for (const auto& e : *v) {
            if (!e.is_string()) return std::nullopt;
            out.push_back(e.get<std::string>());
        }
        return out;
    };
    const auto *id = find("id"), *role = find("role"), *text = find("text"), *state = find("state");
    if (!id || !id->is_string() || !role || !role->is_string() || !text || !text->is_string() || !state ||
        !state->is_string())
        return std::nullopt;
    const QUuid uuid(QString::fromStdString(id->get<std::string>()));
    if (id->get<std::string>().size() != 36 || uuid.isNull()) return std::nullopt;
    auto r = roleFromText(role->get<std::string>());
    auto st = stateFromText(state->get<std::string>());
    auto images = strings(find("images"));
    auto tools = strings(find("tools"));
    const auto* dateValue = find("date");
    auto date = dateValue ? wireDate(*dateValue) : std::nullopt;
    if (!r || !st || !images || !tools || !date) return std::nullopt;

    VelmorChatMessage m;
    m.id = uuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
    m.role = *r;
    m.text = text->get<std::string>();
    m.images = std::move(*images);
    m.date = *date;
    m.state = *st;
    m.tools = std::move(*tools);
    if (const auto* v = find("durationMs")) {
        if (!v->is_number_integer()) return std::nullopt;
        m.durationMs = v->get<std::int64_t>();
    }
    if (const auto* v = find("note")) {
        if (!v->is_string()) return std::nullopt;
        m.note = v->get<std::string>();
    }
    if (const auto* v = find("steps")) {
        if (!v->is_array()) return std::nullopt;
        std::vector<VelmorChatStep> steps;
        for (const auto& s : *v) {
            auto step = VelmorChatStep::fromJson(s);
            if (!step) return std::nullopt;
            steps.push_back(std::move(*step));
        }
        m.steps = std::move(steps);
    }
    if (const auto* v = find("thinking")) {
        if (!v->is_string()) return std::nullopt;
        m.thinking = v->get<std::string>();
    }
    return m;
}

}  // namespace velmor
