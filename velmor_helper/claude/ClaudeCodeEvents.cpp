/*
 * Turns one line of JSON into a list of events. `parse` checks that the line is an object with a
 * string "type" and passes it to one function for that type. Those functions read members through
 * small typed getters that answer nothing when a member is missing or has another type, so an odd
 * shape ends as an `unknown` event, an empty list or a skipped item, never as an error. Strings
 * are copied into the events, and nothing is kept between calls.
 */
#include "velmor_helper/claude/ClaudeCodeEvents.h"

#include <unistd.h>

#include <array>

#include "shared/json/FlatJson.h"

namespace velmor::ClaudeCodeEvents {

namespace {

// Each line is read into a flat tree straight from the parser's events: a text delta, most of
// what a turn prints, then costs a few nodes in two vectors instead of a tree of maps.
using Json = FlatJson::Value;
using Events = std::vector<ClaudeCodeParsedEvent>;

// `user` compares these with the start of a failed result's text. The match is case-sensitive and
// only at the very start, so the same words further in do not count.
constexpr std::array<std::string_view, 4> kRefusalStarts{"Permission to use ", "<tool_use_error>",
                                                         "Claude requested permissions", "PreToolUse:"};

std::optional<Json> member(const Json& object, std::string_view key) {
    return object.member(key);
}

// A missing member and one of another type both give nothing, so callers cannot tell them apart.
// An empty string is still a value.
std::optional<std::string_view> text(const Json& object, std::string_view key) {
    const auto m = member(object, key);
    if (m && m->isString()) return m->text();
    return std::nullopt;
}

// Three answers are possible: true, false, or nothing when the member is absent or not a boolean.
// Callers choose what nothing means.
std::optional<bool> flag(const Json& object, std::string_view key) {
    const auto m = member(object, key);
    if (m && m->isBoolean()) return m->node().truth;
    return std::nullopt;
}

std::optional<Json> object(const Json& parent, std::string_view key) {
    const auto m = member(parent, key);
    return m && m->isObject() ? m : std::nullopt;
}

// An empty array passes, and a single item that is not an object fails the whole list. Callers
// rely on this to read members of each item without checking its kind again.
bool isListOfObjects(const std::optional<Json>& value) {
    if (!value || !value->isArray()) return false;
    for (Json item = value->first(), end = value->end(); item.before(end); item = item.next())
        if (!item.isObject()) return false;
    return true;
}

// A cost may be written as 0 as well as 0.25, so whole numbers count along with fractions.
bool isNumber(const Json& value) {
    const auto kind = value.kind();
    return kind == FlatJson::Kind::Integer || kind == FlatJson::Kind::Unsigned ||
           kind == FlatJson::Kind::Float;
}

ClaudeCodeParsedEvent event(AgentEvent e) {
    return {std::move(e)};
}

// A relative path is joined to this process's current folder as it stands: "../a" in "/work" gives
// "/work/../a". When the folder cannot be read, the path comes back unchanged.
std::string absolute(std::string_view path) {
    if (path.starts_with("/")) return std::string(path);
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) return std::string(path);
    return std::string(cwd) + "/" + std::string(path);
}

// The item must hold string members "id" and "name", as both are dereferenced unchecked;
// `assistant` tests them first. Without an "input" object the call carries only its ids, name and
// kind.
ToolCall toolCall(const Json& item, const Json& line) {
    const auto input = object(item, "input");
    ToolCall call;
    call.id = std::string(*text(item, "id"));
    if (const auto parent = text(line, "parent_tool_use_id")) call.parentID = std::string(*parent);
    call.agentName = std::string(*text(item, "name"));
    call.summary = call.agentName;
    call.kind = ToolKind::fromToolName(call.agentName);
    if (!input) return call;
    // Each key that is present adds a path, in this order, so one call can have several targets.
    for (const char* key : {"file_path", "path", "notebook_path"})
        if (const auto p = text(*input, key)) call.target.paths.push_back(absolute(*p));
    if (const auto url = text(*input, "url")) {
        std::string host = hostOf(*url);
        if (!host.empty()) call.target.hosts.push_back(host);
    }
    if (const auto command = text(*input, "command")) call.target.command = std::string(*command);
    call.target.leavesSandbox = flag(*input, "dangerouslyDisableSandbox").value_or(false);
    return call;
}

// Only the "init" subtype says anything; others give an empty list. An "init" line without a
// session id becomes `unknown`, since `Started` needs one.
Events system(const Json& line, std::string_view fallback) {
    const auto subtype = text(line, "subtype");
    if (!subtype || *subtype != "init") return {};
    const auto session = text(line, "session_id");
    if (!session) return {event(AgentEvent::unknown(fallback))};
    std::optional<std::string> model;
    if (const auto m = text(line, "model")) model = std::string(*m);
    return {event(AgentEvent::Started{SessionID{std::string(*session)}, model})};
}

Events streamEvent(const Json& line, bool main, std::string_view fallback) {
    const auto e = object(line, "event");
    if (!e) return {event(AgentEvent::unknown(fallback))};
    // Comes after the check of "event", so a malformed sub-agent line is still reported as
    // `unknown` while a well-formed one is dropped.
    if (!main) return {};
    const auto type = text(*e, "type");
    if (!type) return {};
    if (*type == "message_start") return {ClaudeCodeParsedEvent{ClaudeCodeParsedEvent::MessageStart{}}};
    if (*type != "content_block_delta") return {};
    const auto delta = object(*e, "delta");
    if (!delta) return {};
    const auto deltaType = text(*delta, "type");
    if (!deltaType) return {};
    if (*deltaType == "thinking_delta") {
        const auto thinking = text(*delta, "thinking");
        // Empty thinking is dropped here, while an empty text delta below is passed on.
        if (!thinking || thinking->empty()) return {};
        return {event(AgentEvent::Thinking{std::string(*thinking)})};
    }
    if (*deltaType == "text_delta") {
        const auto t = text(*delta, "text");
        if (!t) return {};
        return {event(AgentEvent::Text{std::string(*t)})};
    }
    return {};
}

// Whole text blocks are kept for the main agent only, but tool calls are taken from sub-agents
// too; `toolCall` records the parent id from the line.
Events assistant(const Json& line, bool main, std::string_view fallback) {
    const auto message = object(line, "message");
    const auto content = message ? member(*message, "content") : std::nullopt;
    if (!isListOfObjects(content)) return {event(AgentEvent::unknown(fallback))};
    Events out;
    for (Json item = content->first(), end = content->end(); item.before(end); item = item.next()) {
        const auto type = text(item, "type");
        if (!type) continue;
        if (*type == "text") {
            const auto t = text(item, "text");
            if (t && main) out.push_back({ClaudeCodeParsedEvent::FullText{std::string(*t)}});
        } else if (*type == "tool_use") {
            // Keeps the precondition of `toolCall`; a tool use without both strings is skipped and
            // the other items still count.
            if (text(item, "id") && text(item, "name"))
                out.push_back(event(AgentEvent::Call{toolCall(item, line)}));
        }
    }
    return out;
}

// Each tool result gives up to three events in a fixed order: the refusal, the result itself, then
// the addresses found in it. Content that is not a list of objects, such as a plain string, gives
// an empty list rather than `unknown`.
Events user(const Json& line, std::string_view fallback, const AddressFinder& addresses) {
    const auto message = object(line, "message");
    if (!message) return {event(AgentEvent::unknown(fallback))};
    const auto content = member(*message, "content");
    if (!isListOfObjects(content)) return {};
    Events out;
    for (Json item = content->first(), end = content->end(); item.before(end); item = item.next()) {
        const auto type = text(item, "type");
        const auto id = text(item, "tool_use_id");
        if (!type || *type != "tool_result" || !id) continue;
        std::optional<bool> isError = flag(item, "is_error");
        bool failed = isError.value_or(false);
        std::string result;
        // The result's content is either one string or a list of blocks. Text blocks are joined by
        // line breaks and others skipped, so "a", a block without text and "b" give "a\nb".
        if (const auto t = text(item, "content")) {
            result = std::string(*t);
        } else if (const auto list = member(item, "content"); isListOfObjects(list)) {
            // A flag rather than a test for an empty `result`, so an empty first block still gets
            // its separator: "" and "b" give "\nb".
            bool first = true;
            for (Json block = list->first(), last = list->end(); block.before(last); block = block.next()) {
                const auto t = text(block, "text");
                if (!t) continue;
                if (!first) result += '\n';
                result += *t;
                first = false;
            }
        }
        // Output that merely begins like a refusal does not count unless the result is marked as
        // an error.
        if (isError == true) {
            for (auto start : kRefusalStarts)
                if (std::string_view(result).starts_with(start)) {
                    out.push_back(event(AgentEvent::RefusedBeforeRun{std::string(*id)}));
                    break;
                }
        }
        out.push_back(event(AgentEvent::ToolResult{std::string(*id), failed}));
        if (addresses) {
            auto found = addresses(result);
            if (!found.empty())
                out.push_back(event(AgentEvent::Received{std::string(*id), std::move(found)}));
        }
    }
    return out;
}

// The list always finishes with `Ended`. A usage report goes before it when there is a numeric
// cost or a "usage" object with at least one member.
Events result(const Json& line) {
    const auto usage = object(line, "usage");
    const auto cost = member(line, "total_cost_usd");
    const bool costed = cost && isNumber(*cost);
    Events out;
    if (costed || (usage && usage->first().before(usage->end()))) {
        Usage u;
        u.scope = Usage::Scope::sessionSoFar;
        if (costed) u.costUSD = cost->number();
        // Pairs each key with the field it fills. A missing or non-integer count leaves that field
        // at its default.
        for (auto [key, field] :
             {std::pair{"input_tokens", &u.inputTokens}, std::pair{"output_tokens", &u.outputTokens}}) {
            const auto n = usage ? member(*usage, key) : std::nullopt;
            if (n && n->isInteger()) *field = n->integer();
        }
        out.push_back(event(AgentEvent::UsageReport{u}));
    }
    const auto subtype = text(line, "subtype");
    TurnEnd end;
    // Tested before "is_error", so a turn stopped by the budget is a brake even when the line is
    // also marked as an error.
    if (subtype && *subtype == "error_max_budget_usd")
        end.reason = TurnEnd::Reason::brake();
    else if (flag(line, "is_error") == true)
        end.reason = TurnEnd::Reason::failed(subtype ? std::string(*subtype) : "agent error");
    else
        end.reason = TurnEnd::Reason::done();
    if (const auto session = text(line, "session_id")) end.session = SessionID{std::string(*session)};
    if (const auto r = text(line, "result")) end.finalText = std::string(*r);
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
    // A bracketed IPv6 host holds colons itself, so it is taken out before the port is cut:
    // "[::1]:80" gives "::1". Without the closing bracket the answer is empty.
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
    const auto parsed = FlatJson::parse(line, kMaxDepth);
    if (!parsed || !parsed->root().isObject()) return {event(AgentEvent::unknown(fallback))};
    const Json value = parsed->root();
    const auto type = text(value, "type");
    if (!type) return {event(AgentEvent::unknown(fallback))};
    // A missing or null parent means the main agent; a value of any other kind marks the line as a
    // sub-agent's.
    const auto parent = member(value, "parent_tool_use_id");
    bool main = !parent || parent->isNull();
    if (*type == "system") return system(value, fallback);
    if (*type == "stream_event") return streamEvent(value, main, fallback);
    if (*type == "assistant") return assistant(value, main, fallback);
    if (*type == "user") return user(value, fallback, addresses);
    if (*type == "result") return result(value);
    return {event(AgentEvent::unknown(fallback))};
}

}  // namespace velmor::ClaudeCodeEvents
