#include "Velmor/chat/ChatRecords.h"

#include <nlohmann/json.hpp>

namespace velmor {
namespace {

// A member that must be a text; false when it is missing or of another type.
bool need(const nlohmann::json& o, const char* key, std::string& out) {
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return false;
    out = it->get<std::string>();
    return true;
}

// An optional member: absent when missing or null; false when present with another type.
template <typename T>
bool maybe(const nlohmann::json& o, const char* key, std::optional<T>& out) {
    auto it = o.find(key);
    if (it == o.end() || it->is_null()) return true;
    if constexpr (std::is_same_v<T, std::string>) {
        if (!it->is_string()) return false;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!it->is_boolean()) return false;
    }
    out = it->get<T>();
    return true;
}

template <typename T>
void put(nlohmann::json& o, const char* key, const std::optional<T>& value) {
    if (value) o[key] = *value;
}

}  // namespace

std::string ChatStepRecord::commandName(const std::string& command) {
    std::size_t at = 0;
    while (at < command.size()) {
        while (at < command.size() && (command[at] == ' ' || command[at] == '\t' || command[at] == '\n'))
            ++at;
        auto end = command.find_first_of(" \t\n", at);
        if (end == std::string::npos) end = command.size();
        const std::string word = command.substr(at, end - at);
        at = end;
        if (word.empty()) break;
        const auto eq = word.find('=');
        if (eq != std::string::npos && eq > 0 && word.find('/') > eq) continue;
        const auto slash = word.find_last_of('/');
        return slash == std::string::npos ? word : word.substr(slash + 1);
    }
    return "";
}

nlohmann::json ChatTurnRecord::toJson() const {
    nlohmann::json o = {{"talk", talk},       {"turn", turn},    {"text", text},     {"images", images},
                        {"folders", folders}, {"life", life},    {"closed", closed}, {"data", data},
                        {"engine", engine},   {"skills", skills}};
    put(o, "dayUSD", dayUSD);
    put(o, "monthUSD", monthUSD);
    put(o, "model", model);
    put(o, "talkOnly", talkOnly);
    put(o, "hiddenNeeds", hiddenNeeds);
    return o;
}

std::optional<ChatEventRecord> ChatEventRecord::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::nullopt;
    ChatEventRecord e;
    if (!need(o, "talk", e.talk) || !need(o, "turn", e.turn) || !need(o, "kind", e.kind)) return std::nullopt;
    if (!maybe(o, "text", e.text) || !maybe(o, "failed", e.failed) || !maybe(o, "line", e.line) ||
        !maybe(o, "follow", e.follow) || !maybe(o, "reason", e.reason)) {
        return std::nullopt;
    }
    if (auto s = o.find("step"); s != o.end() && !s->is_null()) {
        ChatStepRecord step;
        if (!s->is_object() || !need(*s, "id", step.id) || !need(*s, "kind", step.kind) ||
            !need(*s, "tool", step.tool) || !need(*s, "target", step.target)) {
            return std::nullopt;
        }
        e.step = step;
    }
    if (auto a = o.find("act"); a != o.end() && !a->is_null()) {
        ChatActRecord act;
        if (!a->is_object() || !need(*a, "kind", act.kind) || !need(*a, "text", act.text) ||
            !need(*a, "origin", act.origin)) {
            return std::nullopt;
        }
        auto own = a->find("own");
        if (own == a->end() || !own->is_boolean()) return std::nullopt;
        act.own = own->get<bool>();
        if (!maybe(*a, "when", act.when) || !maybe(*a, "replaces", act.replaces) ||
            !maybe(*a, "reports", act.reports) || !maybe(*a, "typo", act.typo)) {
            return std::nullopt;
        }
        e.act = act;
    }
    return e;
}

nlohmann::json ChatEventRecord::toJson() const {
    nlohmann::json o = {{"talk", talk}, {"turn", turn}, {"kind", kind}};
    put(o, "text", text);
    if (step)
        o["step"] = {{"id", step->id}, {"kind", step->kind}, {"tool", step->tool}, {"target", step->target}};
    put(o, "failed", failed);
    put(o, "line", line);
    put(o, "follow", follow);
    if (act) {
        nlohmann::json a = {
            {"kind", act->kind}, {"text", act->text}, {"own", act->own}, {"origin", act->origin}};
        put(a, "when", act->when);
        put(a, "replaces", act->replaces);
        put(a, "reports", act->reports);
        put(a, "typo", act->typo);
        o["act"] = a;
    }
    put(o, "reason", reason);
    return o;
}

std::optional<ChatLineRecord> ChatLineRecord::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::nullopt;
    ChatLineRecord l;
    if (!need(o, "at", l.at) || !need(o, "who", l.who) || !need(o, "text", l.text)) return std::nullopt;
    if (!maybe(o, "session", l.session) || !maybe(o, "folder", l.folder) || !maybe(o, "id", l.id) ||
        !maybe(o, "origin", l.origin)) {
        return std::nullopt;
    }
    return l;
}

std::optional<std::vector<ChatLineRecord>> chatLinesFrom(const nlohmann::json& reply) {
    if (!reply.is_object()) return std::nullopt;
    auto lines = reply.find("lines");
    if (lines == reply.end() || !lines->is_array()) return std::nullopt;
    std::vector<ChatLineRecord> out;
    for (const auto& l : *lines) {
        auto line = ChatLineRecord::fromJson(l);
        if (!line) return std::nullopt;
        out.push_back(*line);
    }
    return out;
}

}  // namespace velmor
