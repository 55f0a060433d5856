#include "velmor_helper/claude/ClaudeCodeEvents.h"

#include <unistd.h>

#include <array>
#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor::ClaudeCodeEvents {

namespace {

using nlohmann::json;
using Events = std::vector<ClaudeCodeParsedEvent>;

constexpr std::array<std::string_view, 4> kRefusalStarts{"Permission to use ", "<tool_use_error>",
                                                         "Claude requested permissions", "PreToolUse:"};

const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

const std::string* text(const json& object, const char* key) {
    const json* m = member(object, key);
    return m && m->is_string() ? m->get_ptr<const std::string*>() : nullptr;
}

std::optional<bool> flag(const json& object, const char* key) {
    const json* m = member(object, key);
    if (m && m->is_boolean()) return m->get<bool>();
    return std::nullopt;
}

const json* object(const json& parent, const char* key) {
    const json* m = member(parent, key);
    return m && m->is_object() ? m : nullptr;
}

bool isListOfObjects(const json* value) {
    if (!value || !value->is_array()) return false;
    for (const auto& item : *value)
        if (!item.is_object()) return false;
    return true;
}

ClaudeCodeParsedEvent event(AgentEvent e) {
    return {std::move(e)};
}

std::string absolute(const std::string& path) {
    if (path.starts_with("/")) return path;
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

ToolCall toolCall(const json& item, const json& line) {
    static const json kEmpty = json::object();
    const json* input = object(item, "input");
    if (!input) input = &kEmpty;
    ToolCall call;
    call.id = *text(item, "id");
    if (const std::string* parent = text(line, "parent_tool_use_id")) call.parentID = *parent;
    call.agentName = *text(item, "name");
    call.summary = call.agentName;
    call.kind = ToolKind::fromToolName(call.agentName);
    for (const char* key : {"file_path", "path", "notebook_path"})
        if (const std::string* p = text(*input, key)) call.target.paths.push_back(absolute(*p));
    if (const std::string* url = text(*input, "url")) {
        std::string host = hostOf(*url);
        if (!host.empty()) call.target.hosts.push_back(host);
    }
    if (const std::string* command = text(*input, "command")) call.target.command = *command;
    call.target.leavesSandbox = flag(*input, "dangerouslyDisableSandbox").value_or(false);
    return call;
}

Events system(const json& line, std::string_view fallback) {
    const std::string* subtype = text(line, "subtype");
    if (!subtype || *subtype != "init") return {};
    const std::string* session = text(line, "session_id");
    if (!session) return {event(AgentEvent::unknown(fallback))};
    std::optional<std::string> model;
    if (const std::string* m = text(line, "model")) model = *m;
    return {event(AgentEvent::Started{SessionID{*session}, model})};
}

Events streamEvent(const json& line, bool main, std::string_view fallback) {
    const json* e = object(line, "event");
    if (!e) return {event(AgentEvent::unknown(fallback))};
    if (!main) return {};
    const std::string* type = text(*e, "type");
    if (!type) return {};
    if (*type == "message_start") return {ClaudeCodeParsedEvent{ClaudeCodeParsedEvent::MessageStart{}}};
    if (*type != "content_block_delta") return {};
    const json* delta = object(*e, "delta");
    if (!delta) return {};
    const std::string* deltaType = text(*delta, "type");
    if (!deltaType) return {};
    if (*deltaType == "thinking_delta") {
        const std::string* thinking = text(*delta, "thinking");
        if (!thinking || thinking->empty()) return {};
        return {event(AgentEvent::Thinking{*thinking})};
    }
    if (*deltaType == "text_delta") {
        const std::string* t = text(*delta, "text");
        if (!t) return {};
        return {event(AgentEvent::Text{*t})};
    }
    return {};
}

Events assistant(const json& line, bool main, std::string_view fallback) {
    const json* message = object(line, "message");
    const json* content = message ? member(*message, "content") : nullptr;
    if (!isListOfObjects(content)) return {event(AgentEvent::unknown(fallback))};
    Events out;
    for (const auto& item : *content) {
        const std::string* type = text(item, "type");
        if (!type) continue;
        if (*type == "text") {
            const std::string* t = text(item, "text");
            if (t && main) out.push_back({ClaudeCodeParsedEvent::FullText{*t}});
        } else if (*type == "tool_use") {
            if (text(item, "id") && text(item, "name"))
                out.push_back(event(AgentEvent::Call{toolCall(item, line)}));
        }
    }
    return out;
}

Events user(const json& line, std::string_view fallback, const AddressFinder& addresses) {
    const json* message = object(line, "message");
    if (!message) return {event(AgentEvent::unknown(fallback))};
    const json* content = member(*message, "content");
    if (!isListOfObjects(content)) return {};
    Events out;
    for (const auto& item : *content) {
        const std::string* type = text(item, "type");
        const std::string* id = text(item, "tool_use_id");
        if (!type || *type != "tool_result" || !id) continue;
        std::optional<bool> isError = flag(item, "is_error");
        bool failed = isError.value_or(false);
        std::string result;
        if (const std::string* t = text(item, "content")) {
            result = *t;
        } else if (const json* list = member(item, "content"); isListOfObjects(list)) {
            bool first = true;
            for (const auto& block : *list) {
                const std::string* t = text(block, "text");
                if (!t) continue;
                if (!first) result += '\n';
                result += *t;
                first = false;
            }
        }
        if (isError == true) {
            for (auto start : kRefusalStarts)
                if (std::string_view(result).starts_with(start)) {
                    out.push_back(event(AgentEvent::RefusedBeforeRun{*id}));
                    break;
                }
        }
        out.push_back(event(AgentEvent::ToolResult{*id, failed}));
        if (addresses) {
            auto found = addresses(result);
            if (!found.empty()) out.push_back(event(AgentEvent::Received{*id, std::move(found)}));
        }
    }
    return out;
}

Events result(const json& line) {
    static const json kEmpty = json::object();
    const json* usage = object(line, "usage");
    if (!usage) usage = &kEmpty;
    const json* cost = member(line, "total_cost_usd");
    Events out;
    if ((cost && cost->is_number()) || !usage->empty()) {
        Usage u;
        u.scope = Usage::Scope::sessionSoFar;
        if (cost && cost->is_number()) u.costUSD = cost->get<double>();
        for (auto [key, field] :
             {std::pair{"input_tokens", &u.inputTokens}, std::pair{"output_tokens", &u.outputTokens}}) {
            const json* n = member(*usage, key);
            if (n && (n->is_number_integer())) *field = n->get<std::int64_t>();
        }
        out.push_back(event(AgentEvent::UsageReport{u}));
    }
    const std::string* subtype = text(line, "subtype");
    TurnEnd end;
    if (subtype && *subtype == "error_max_budget_usd")
        end.reason = TurnEnd::Reason::brake();
    else if (flag(line, "is_error") == true)
        end.reason = TurnEnd::Reason::failed(subtype ? *subtype : "agent error");
    else
        end.reason = TurnEnd::Reason::done();
    if (const std::string* session = text(line, "session_id")) end.session = SessionID{*session};
    if (const std::string* r = text(line, "result")) end.finalText = *r;
    out.push_back(event(AgentEvent::Ended{std::move(end)}));
    return out;
}

}  // namespace

std::string hostOf(std::string_view address) {
    auto colon = address.find("://");
    if (colon == std::string_view::npos || colon == 0) return {};
    for (char c : address.substr(0, colon))
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return {};
    std::string_view rest = address.substr(colon + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (rest.starts_with("[")) {
        auto close = rest.find(']');
        return close == std::string_view::npos ? std::string() : std::string(rest.substr(1, close - 1));
    }
    rest = rest.substr(0, rest.find(':'));
    for (char c : rest)
        if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == '"' || c == '<' || c == '>') return {};
    return std::string(rest);
}

std::vector<ClaudeCodeParsedEvent> parse(std::string_view line, const AddressFinder& addresses) {
    // The fallback text is the line itself; AgentEvent::unknown cuts it where it is used.
    const std::string_view fallback = line;
    auto parsed = wire::parse(line, kMaxDepth);
    if (!parsed || !parsed->is_object()) return {event(AgentEvent::unknown(fallback))};
    const json& value = *parsed;
    const std::string* type = text(value, "type");
    if (!type) return {event(AgentEvent::unknown(fallback))};
    const json* parent = member(value, "parent_tool_use_id");
    bool main = !parent || parent->is_null();
    if (*type == "system") return system(value, fallback);
    if (*type == "stream_event") return streamEvent(value, main, fallback);
    if (*type == "assistant") return assistant(value, main, fallback);
    if (*type == "user") return user(value, fallback, addresses);
    if (*type == "result") return result(value);
    return {event(AgentEvent::unknown(fallback))};
}

}  // namespace velmor::ClaudeCodeEvents
