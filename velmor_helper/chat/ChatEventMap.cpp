#include "velmor_helper/chat/ChatEventMap.h"

#include "shared/chat/ChatStepWire.h"
#include "shared/guard/GuardCoding.h"
#include "shared/link/HelperFrame.h"
#include "shared/text/UnicodeText.h"

namespace velmor {

namespace {

std::string lastComponent(const std::vector<std::string>& paths) {
    if (paths.empty()) return {};
    std::string path = paths.front();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name;
}

bool isDoorRead(const std::string& tool) {
    return tool == "search_notes" || tool == "read_note" || tool == "record" || tool == "today" ||
           tool == "scheduled";
}

}  // namespace

ChatStepWire ChatEventMap::step(const ToolCall& call) {
    ChatStepWire out{call.id, "other", call.agentName, ""};
    const auto& kind = call.kind;
    switch (kind.kind()) {
        case ToolKind::Case::door:
            out.kind = "door";
            out.target = kind.tool();
            break;
        case ToolKind::Case::otherServer:
            out.kind = "server";
            out.target = kind.server();
            break;
        case ToolKind::Case::readFile:
            out.kind = "read";
            out.target = lastComponent(call.target.paths);
            break;
        case ToolKind::Case::writeFile:
            out.kind = "write";
            out.target = lastComponent(call.target.paths);
            break;
        case ToolKind::Case::command:
            out.kind = "command";
            out.target = ChatStepWire::commandName(call.target.command);
            break;
        case ToolKind::Case::webFetch:
            out.kind = "web";
            out.target = call.target.hosts.empty() ? "" : call.target.hosts.front();
            break;
        case ToolKind::Case::webSearch:
            out.kind = "web";
            break;
        case ToolKind::Case::subAgent:
            out.kind = "agent";
            break;
        case ToolKind::Case::other:
            out.target = lastComponent(call.target.paths);
            out.kind = out.target.empty() ? "other" : "search";
            break;
    }
    return out;
}

std::string ChatEventMap::seenWord(const ToolKind& kind) {
    switch (kind.kind()) {
        case ToolKind::Case::door:
            if (kind.tool() == "needs_me" || kind.tool() == "projects") return "file";
            if (isDoorRead(kind.tool())) return "notes";
            return "ai";
        case ToolKind::Case::otherServer:
            return "addon";
        case ToolKind::Case::readFile:
            return "file";
        case ToolKind::Case::command:
            return "command";
        case ToolKind::Case::webFetch:
        case ToolKind::Case::webSearch:
            return "web";
        default:
            return "ai";
    }
}

std::string ChatEventMap::origin(const std::set<std::string>& seen) {
    for (const char* word : {"web", "addon", "file", "command", "notes"}) {
        if (seen.count(word)) return word;
    }
    return "ai";
}

std::optional<ChatEventWire> ChatEventMap::map(const AgentEvent& event, const ChatEventWire& base) {
    ChatEventWire out = base;
    if (const auto* text = event.as<AgentEvent::Text>()) {
        out.kind = "text";
        out.text = text->text;
        return out;
    }
    if (const auto* thinking = event.as<AgentEvent::Thinking>()) {
        out.kind = "thinking";
        out.text = text::graphemePrefix(thinking->text, kThinkingCharacters);
        return out;
    }
    if (const auto* call = event.as<AgentEvent::Call>()) {
        if (call->call.kind.kind() == ToolKind::Case::door && call->call.kind.tool() == "need_hands")
            return std::nullopt;
        out.kind = "step";
        out.step = step(call->call);
        return out;
    }
    if (const auto* result = event.as<AgentEvent::ToolResult>()) {
        out.kind = "stepEnd";
        out.step = ChatStepWire{result->id, "", "", ""};
        out.failed = result->failed;
        return out;
    }
    if (const auto* ended = event.as<AgentEvent::Ended>()) {
        out.kind = "ended";
        out.text = ended->end.finalText;
        const auto& reason = ended->end.reason;
        switch (reason.kind()) {
            case TurnEnd::Reason::Case::done:
                out.reason = "done";
                break;
            case TurnEnd::Reason::Case::brake:
                out.reason = "brake";
                out.line = kBrakeLine;
                break;
            case TurnEnd::Reason::Case::stopped:
                out.reason = "stopped";
                break;
            case TurnEnd::Reason::Case::failed:
                out.reason = "failed";
                if (reason.why().find("guard went quiet") != std::string::npos ||
                    reason.why().find("guard did not start") != std::string::npos)
                    out.line = kGuardLine;
                break;
        }
        return fitted(std::move(out));
    }
    return std::nullopt;
}

std::optional<std::size_t> ChatEventMap::frameBytes(const std::string& payload) {
    HelperFrame frame;
    frame.kind = "chat";
    frame.payload = payload;
    auto body = frame.body();
    if (!body) return std::nullopt;
    return body.value().size();
}

bool ChatEventMap::fits(const ChatEventWire& event) {
    auto payload = GuardCoding::encode(event);
    if (!payload) return false;
    auto bytes = frameBytes(*payload);
    return bytes && *bytes <= kFitBytes;
}

ChatEventWire ChatEventMap::fitted(ChatEventWire event) {
    if (!event.text) return event;
    const std::string whole = *event.text;
    int64_t characters = text::graphemeCount(whole);
    for (;;) {
        auto payload = GuardCoding::encode(event);
        auto bytes = payload ? frameBytes(*payload) : std::nullopt;
        if (bytes && *bytes <= kFitBytes) return event;
        if (characters == 0) break;
        characters /= 2;
        event.text = text::graphemePrefix(whole, characters) + kCutShort;
    }
    if (!fits(event)) event.text.reset();
    return event;
}

std::string ChatEventMap::plain(const std::variant<AgentSeamError, std::string>& error) {
    if (const auto* seam = std::get_if<AgentSeamError>(&error)) {
        if (seam->kind() == AgentSeamError::Case::startFailed)
            return "Your AI did not start: " + text::graphemePrefix(seam->text(), 300);
        if (seam->kind() == AgentSeamError::Case::hookupMissing)
            return "Your AI did not start: Velmor's safety check was not ready.";
    }
    return "Your AI did not start.";
}

}  // namespace velmor
