/*
 * Turns a pending tool call, and the permission rules offered with it, into the plain text of an
 * approval card. For the call, `detail` picks the members to read, `block` heads each body with
 * its line count, and `shown` cleans and cuts the result. A cut text ends with kCutEnd, and that
 * ending is what `isCut` later looks for. For the rules, `alwaysRule` words each suggestion
 * through `wordOne` and cleans it. No state is kept between calls.
 */
#include "Velmor/board/ApprovalWording.h"

#include <nlohmann/json.hpp>

#include "Velmor/board/BoardPayload.h"
#include "Velmor/board/BoardText.h"
#include "Velmor/board/Graphemes.h"
#include "Velmor/board/LineDiff.h"
#include "shared/hook/HookEvent.h"
#include "shared/text/Counted.h"
#include "shared/text/ShownText.h"

namespace velmor {

namespace {

using Json = nlohmann::json;

std::optional<std::string> text(const Json& o, const char* key) {
    return BoardPayload::text(o, key);
}

// A body of one line titled "Writes" gets the heading "Writes (1 line):" with the body below it.
std::string block(const std::string& title, const std::string& body) {
    std::size_t lines = LineDiff::split(body).size();
    return title + " (" + std::to_string(lines) + " line" + (lines == 1 ? "" : "s") + "):\n" + body;
}

// Puts the action first and the place it is saved last. An added rule for tool Bash with content
// "ls", no behavior and destination "session" reads "allow Bash(ls), until this session ends".
std::string wordOne(const PermissionSuggestion& s) {
    using Kind = PermissionSuggestion::Kind;
    const std::string where = ApprovalWording::ruleDestination(s.destination);
    switch (s.kind) {
        case Kind::AddRules:
        case Kind::ReplaceRules:
        case Kind::RemoveRules: {
            std::vector<std::string> rules;
            for (const auto& rule : s.rules)
                rules.push_back(rule.tool.value_or("?") + (rule.content ? "(" + *rule.content + ")" : ""));
            const char* lead = s.kind == Kind::ReplaceRules  ? "replace with "
                               : s.kind == Kind::RemoveRules ? "take out "
                                                             : "";
            return lead + s.behavior.value_or("allow") + " " + BoardText::join(rules, ", ") + ", " + where;
        }
        case Kind::SetMode:
            // A known mode gets its plain words with the raw name in brackets; an unknown one
            // falls through to the bare name below.
            if (auto does = s.mode ? ApprovalWording::modeWords(*s.mode) : std::nullopt)
                return *does + " (" + *s.mode + " mode), " + where;
            return "switch to " + s.mode.value_or("?") + " mode, " + where;
        case Kind::AddDirectories:
            return "let it work in " + BoardText::join(s.directories, ", ") + ", " + where;
        case Kind::RemoveDirectories:
            return "stop it working in " + BoardText::join(s.directories, ", ") + ", " + where;
        case Kind::Other:
            break;
    }
    // Reached for Kind::Other: with no wording of its own, the suggestion is shown as its JSON.
    return s.asJson;
}

}  // namespace

std::optional<std::string> ApprovalWording::modeWords(const std::string& mode) {
    // Claude Code's own mode names tell a person little; say what each lets it do.
    if (mode == "acceptEdits") return "let Claude Code edit files without asking";
    if (mode == "plan") return "let Claude Code only plan, changing nothing";
    if (mode == "default") return "have Claude Code ask again before edits and commands";
    if (mode == "bypassPermissions") return "let Claude Code do anything without asking";
    if (mode == "dontAsk") return "let Claude Code use only what is already allowed, without asking";
    return std::nullopt;
}

// An absent destination and an unknown one differ: the first gets a sentence, the second is passed
// through as it came.
std::string ApprovalWording::ruleDestination(const std::optional<std::string>& d) {
    if (!d) return "where Claude Code chooses";
    if (*d == "localSettings") return "this project, on this computer only (.claude/settings.local.json)";
    if (*d == "projectSettings") return "this project, for everyone who has it (.claude/settings.json)";
    if (*d == "userSettings") return "every project (your ~/.claude/settings.json)";
    if (*d == "session") return "until this session ends";
    if (*d == "cliArg") return "for this run";
    return *d;
}

// Cleaning runs on the finished line, so tool names, rule contents, directories and raw JSON from
// the event all go through it.
std::optional<std::string> ApprovalWording::alwaysRule(const std::vector<PermissionSuggestion>& suggestions) {
    if (suggestions.empty()) return std::nullopt;
    std::vector<std::string> lines;
    for (const auto& s : suggestions) lines.push_back(ShownText::cleaned(wordOne(s)));
    return BoardText::join(lines, "\n");
}

// Cleaning comes before counting, so the limit applies to the text as displayed, marks included.
// Exactly kDetailLimit characters stay whole; 100250 keep the first 100000 and the note says 250
// more.
std::string ApprovalWording::shown(const std::string& raw, ShownText::Reading reading) {
    // What runs is what the person reads: nothing in the model's text may hide or reorder a part.
    const std::string t = ShownText::cleaned(raw, reading);
    std::size_t total = Graphemes::count(t);
    if (total <= kDetailLimit) return t;
    std::string head = Graphemes::prefix(t, kDetailLimit);
    // The limit counts graphemes but substr counts bytes, hence head.size() here and not
    // kDetailLimit. This relies on the prefix being the leading bytes of `t`.
    std::string rest = t.substr(head.size());
    std::size_t restLines = LineDiff::split(rest).size();
    // The note's words stay plural whatever the counts, as the terminal's own note reads.
    return head + "\n\n[" + std::to_string(total - kDetailLimit) + " more characters (" +
           std::to_string(restLines) + " lines)" + kCutEnd;
}

// Must use the same Reading as `detail` does for a command, or the answer would not match what the
// card shows. A call without a text command is not marked.
bool ApprovalWording::commandMarked(const Json& input) {
    auto command = text(input, "command");
    return command && ShownText::cleaned(*command, ShownText::Reading::Command) != *command;
}

// Works on the suffix alone, so nothing may be appended to a detail after `shown` has built it.
bool ApprovalWording::isCut(const std::string& detail) {
    return detail.ends_with(kCutEnd);
}

// The first match decides: a plan, a command, a path with its new content, a url, and last the
// whole input as JSON. An ExitPlanMode call without a text plan goes on through the same list.
std::string ApprovalWording::detail(const std::string& tool, const Json& input) {
    if (tool == "ExitPlanMode") {
        if (auto plan = text(input, "plan")) return shown(*plan);
    }
    if (auto command = text(input, "command")) return shown(*command, ShownText::Reading::Command);
    std::optional<std::string> path = text(input, "file_path");
    if (!path) path = text(input, "notebook_path");
    if (!path) path = text(input, "path");
    if (path) {
        std::vector<std::string> parts{*path};
        if (auto ns = text(input, "new_string")) {
            // A path was read above, so `input` is an object here. The heading says "every match"
            // when replace_all is a real JSON true; a text "true" does not count.
            auto ra = input.find("replace_all");
            bool all = ra != input.end() && ra->is_boolean() && ra->get<bool>();
            parts.push_back(block(all ? "New text, every match" : "New text", *ns));
        } else if (auto content = text(input, "content")) {
            parts.push_back(block("Writes", *content));
        } else if (auto edits = input.find("edits");
                   edits != input.end() && edits->is_array() &&
                   std::all_of(edits->begin(), edits->end(), [](const Json& e) { return e.is_object(); })) {
            // An empty edits array also passes the test above and adds no block, leaving the path
            // alone. One element that is not an object makes the whole branch be skipped.
            std::size_t n = edits->size(), i = 0;
            for (const auto& e : *edits) {
                ++i;
                // An edit without a text new_string still gets its numbered block, with an empty
                // body, so the numbering covers the whole array.
                parts.push_back(block("Edit " + std::to_string(i) + " of " + std::to_string(n) + ", new text",
                                      text(e, "new_string").value_or("")));
            }
        } else if (auto src = text(input, "new_source")) {
            parts.push_back(block("New cell", *src));
        }
        return shown(BoardText::join(parts, "\n\n"));
    }
    if (auto url = text(input, "url")) return shown(*url);
    try {
        // The replace handler swaps invalid UTF-8 for a replacement character, where the default
        // one would throw. Should the dump still fail, the tool's name is the text.
        return shown(input.dump(2, ' ', false, Json::error_handler_t::replace));
    } catch (const Json::exception&) {
        return tool;
    }
}

}  // namespace velmor
