/*
 * Each agent event becomes at most one chat event: a copy of a base event, given a kind and the
 * fields that kind uses. map() picks the branch by event type and leaves tool calls to step(); an
 * ended turn also goes through fitted(), which shortens its final text until the encoded push is
 * within kFitBytes. seenWord() and origin() form a separate pair: one turns a tool kind into a
 * word, the other picks the strongest word from a set. Nothing is remembered between calls, so the
 * set of seen words lives with the caller.
 */
#include "velmor_helper/chat/ChatEventMap.h"

#include <limits>

#include "shared/chat/ChatStepWire.h"
#include "shared/link/HelperVerbs.h"
#include "shared/text/UnicodeText.h"

namespace velmor {

namespace {

// Only the first path counts. Trailing slashes go before the split, so "/a/notes/" gives "notes"
// and not an empty name, while "/" alone ends as an empty string. No paths also gives an empty
// string, which the last case of step() relies on.
std::string eventLastComponent(const std::vector<std::string>& paths) {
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
    ChatStepWire out{.id = call.id, .kind = ChatStepKind::Other, .tool = call.agentName};
    const auto& kind = call.kind;
    switch (kind.kind()) {
        case ToolKind::Case::door:
            out.kind = ChatStepKind::Door;
            out.target = kind.tool();
            break;
        case ToolKind::Case::otherServer:
            out.kind = ChatStepKind::Server;
            out.target = kind.server();
            break;
        case ToolKind::Case::readFile:
            out.kind = ChatStepKind::Read;
            out.target = eventLastComponent(call.target.paths);
            break;
        case ToolKind::Case::writeFile:
            out.kind = ChatStepKind::Write;
            out.target = eventLastComponent(call.target.paths);
            break;
        case ToolKind::Case::command:
            out.kind = ChatStepKind::Command;
            out.target = ChatStepWire::commandName(call.target.command);
            break;
        case ToolKind::Case::webFetch:
            out.kind = ChatStepKind::Web;
            out.target = call.target.hosts.empty() ? "" : call.target.hosts.front();
            break;
        case ToolKind::Case::webSearch:
            out.kind = ChatStepKind::Web;
            break;
        case ToolKind::Case::subAgent:
            out.kind = ChatStepKind::Agent;
            break;
        case ToolKind::Case::other:
            // The target is filled first because the kind is chosen from it: a call on "/a/b"
            // shows as Search with "b", a call without a path as Other.
            out.target = eventLastComponent(call.target.paths);
            out.kind = out.target.empty() ? ChatStepKind::Other : ChatStepKind::Search;
            break;
    }
    return out;
}

std::string ChatEventMap::seenWord(const ToolKind& kind) {
    switch (kind.kind()) {
        case ToolKind::Case::door:
            // These two door tools read as "file"; a door tool named neither here nor in
            // isDoorRead() falls through to "ai".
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
        // File writes, sub-agents and unclassified tools land here. origin() does not look for
        // "ai", so they never raise a turn's origin.
        default:
            return "ai";
    }
}

std::string ChatEventMap::origin(const std::set<std::string>& seen) {
    // The order of this list is the precedence: a set of "notes" and "web" gives "web".
    for (const char* word : {"web", "addon", "file", "command", "notes"}) {
        if (seen.count(word)) return word;
    }
    return "ai";
}

std::optional<ChatEventWire> ChatEventMap::map(const AgentEvent& event, const ChatEventWire& base) {
    ChatEventWire out = base;
    if (const auto* text = event.as<AgentEvent::Text>()) {
        out.kind = ChatEventKind::Text;
        out.text = text->text;
        return out;
    }
    if (const auto* thinking = event.as<AgentEvent::Thinking>()) {
        out.kind = ChatEventKind::Thinking;
        // Cut by grapheme, so a character built from several code points is not split. Unlike a
        // shortened final text, this one gets no cut mark.
        out.text = text::graphemePrefix(thinking->text, kThinkingCharacters);
        return out;
    }
    if (const auto* call = event.as<AgentEvent::Call>()) {
        if (call->call.kind.kind() == ToolKind::Case::door && call->call.kind.tool() == "need_hands")
            return std::nullopt;
        out.kind = ChatEventKind::Step;
        out.step = step(call->call);
        return out;
    }
    if (const auto* result = event.as<AgentEvent::ToolResult>()) {
        out.kind = ChatEventKind::StepEnd;
        // The id is the only link back to the step; tool and target stay at their defaults.
        out.step = ChatStepWire{.id = result->id};
        out.failed = result->failed;
        return out;
    }
    if (const auto* ended = event.as<AgentEvent::Ended>()) {
        out.kind = ChatEventKind::Ended;
        out.text = ended->end.finalText;
        const auto& reason = ended->end.reason;
        switch (reason.kind()) {
            case TurnEnd::Reason::Case::done:
                out.reason = TurnEndReason::Done;
                break;
            case TurnEnd::Reason::Case::brake:
                out.reason = TurnEndReason::Brake;
                out.line = kBrakeLine;
                break;
            case TurnEnd::Reason::Case::stopped:
                out.reason = TurnEndReason::Stopped;
                break;
            case TurnEnd::Reason::Case::failed:
                out.reason = TurnEndReason::Failed;
                // The failure is recognised by its wording. If these phrases change where the
                // reason is written, the turn still ends as Failed but loses the guard sentence.
                if (reason.why().find("guard went quiet") != std::string::npos ||
                    reason.why().find("guard did not start") != std::string::npos)
                    out.line = kGuardLine;
                break;
        }
        return fitted(std::move(out));
    }
    return std::nullopt;
}

std::size_t ChatEventMap::escapedBytes(std::string_view text) {
    std::size_t bytes = 0;
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t')
            bytes += 2;
        else if (c < 0x20)
            bytes += 6;
        else
            bytes += 1;
    }
    return bytes;
}

bool ChatEventMap::fits(const ChatEventWire& event) {
    // An event whose size cannot be worked out counts as not fitting.
    auto bytes = verbs::pushBytes<verbs::ChatPush>(event);
    return bytes && *bytes <= kFitBytes;
}

namespace {

// The bytes one byte of a text takes in the frame body: escaped once inside the event's JSON and
// once more as the frame's payload string.
std::size_t bodyCost(unsigned char c) {
    if (c == '"' || c == '\\') return 4;
    if (c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') return 3;
    if (c < 0x20) return 7;
    return 1;
}

std::size_t bodyCost(std::string_view text) {
    std::size_t cost = 0;
    for (unsigned char c : text) cost += bodyCost(c);
    return cost;
}

// The steps written out: the event encoded again at every halving.
ChatEventWire fittedSlowly(ChatEventWire event, const std::string& whole, int64_t characters) {
    // The event is tried as it arrives before any halving. Halving ends at zero characters, where
    // the text is the cut mark alone; if that is still too big, the text is dropped.
    for (;;) {
        if (ChatEventMap::fits(event)) return event;
        if (characters == 0) break;
        characters /= 2;
        event.text = text::graphemePrefix(whole, characters) + ChatEventMap::kCutShort;
    }
    event.text.reset();
    return event;
}

}  // namespace

ChatEventWire ChatEventMap::fitted(ChatEventWire event) {
    if (!event.text) return event;
    // The text is moved out and replaced by an empty string, not removed, so the base size still
    // includes the field's name and quotes.
    const std::string whole = std::move(*event.text);
    // The frame without the text, then each halving's size added up from the bytes it keeps: the
    // text is walked twice and encoded once, at the length that fits.
    event.text = std::string();
    auto base = verbs::pushBytes<verbs::ChatPush>(event);
    int64_t characters = 0;
    text::forEachGraphemeEnd(whole, [&](std::size_t) {
        ++characters;
        return true;
    });
    if (!base) {
        event.text = whole;
        return fittedSlowly(std::move(event), whole, characters);
    }
    // Ten characters give 10, 5, 2, 1, 0. Index 0 is the whole text and the last index keeps
    // nothing.
    std::vector<int64_t> counts{characters};
    while (counts.back() > 0) counts.push_back(counts.back() / 2);
    // The byte length and body cost of the text cut after each count of characters. The walk stops
    // once the text so far is too big for the frame: the longer cuts keep a cost that never fits.
    constexpr std::size_t kNeverFits = std::numeric_limits<std::size_t>::max() / 2;
    // Half the maximum leaves room to add the base and the cut mark without wrapping round to a
    // small sum that would seem to fit.
    std::vector<std::size_t> ends(counts.size(), 0), costs(counts.size(), kNeverFits);
    {
        int64_t seen = 0;
        std::size_t at = 0, cost = 0;
        std::size_t next = counts.size() - 1;  // counts fall, so the smallest is reached first
        // The walk reports its first end at one character, so the zero count has to be filled in
        // here. For an empty text it is the only entry.
        while (next < counts.size() && counts[next] == 0) {
            ends[next] = 0;
            costs[next] = 0;
            if (next == 0) break;
            --next;
        }
        text::forEachGraphemeEnd(whole, [&](std::size_t end) {
            for (; at < end; ++at) cost += bodyCost(static_cast<unsigned char>(whole[at]));
            // Tested before the character is counted, so a cut that ends on it keeps kNeverFits.
            // The cost only grows, so no longer cut could fit either.
            if (*base + cost > kFitBytes) return false;
            ++seen;
            // With ten characters this is met at 1, 2, 5 and 10; after the last one the whole text
            // is measured and the walk can end.
            while (counts[next] == seen) {
                ends[next] = end;
                costs[next] = cost;
                if (next == 0) return false;
                --next;
            }
            return true;
        });
    }
    // Two newlines at three bytes and eleven plain characters: 17.
    const std::size_t cutCost = bodyCost(kCutShort);
    // Longest first, so the first length that fits keeps the most text. The whole text does not
    // pay for the cut mark.
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const bool cut = i > 0;
        if (*base + costs[i] + (cut ? cutCost : 0) > kFitBytes) continue;
        event.text = cut ? whole.substr(0, ends[i]) + kCutShort : whole;
        if (fits(event)) return event;
        // The sizes disagreed with the writer: go the plain way from here.
        return fittedSlowly(std::move(event), whole, counts[i]);
    }
    event.text.reset();
    return event;
}

// Only a startFailed error shows its own text, held to 300 characters. A plain string error is not
// quoted; it gets the general sentence.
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
