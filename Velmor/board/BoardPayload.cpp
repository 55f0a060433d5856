/*
 * Reduces hook events, prompts and tool inputs to the short values a board displays. Tool inputs
 * are read through `text`, which makes a missing or wrongly typed member look absent, so the
 * callers need no type checks for their text members. Prompts are first split by `promptParts`
 * into typed and pasted text, from which `promptLine` takes a title and `personWords` the full
 * wording. The functions keep no state and can be called in any order.
 */
#include "Velmor/board/BoardPayload.h"

#include <cctype>
#include <nlohmann/json.hpp>

#include "Velmor/board/BoardText.h"
#include "Velmor/board/Graphemes.h"
#include "Velmor/board/LineDiff.h"

namespace velmor {

namespace {

const std::string kDot = " \u00b7 ";

}  // namespace

// The object test lets callers pass any JSON value, such as an array or null, and get nothing
// back.
std::optional<std::string> BoardPayload::text(const nlohmann::json& p, const char* key) {
    if (!p.is_object()) return std::nullopt;
    auto it = p.find(key);
    if (it == p.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A background job comes first and returns without the terminal facts below. If the job gives no
// host, the terminal program and bundle id are tried; when they give none either, there is no
// host. A relative cwd is left out.
std::optional<ClaudeHost> BoardPayload::host(const HookEvent& e) {
    std::optional<ClaudeHost> h;
    if (e.job) {
        h = ClaudeHost::background(*e.job);
        if (h) return h;
    }
    h = ClaudeHost::of(e.termProgram, e.bundleId);
    if (!h) return std::nullopt;
    if (!e.cwd.empty() && e.cwd[0] == '/') h->cwd = e.cwd;
    if (e.tty) h->tty = ClaudeHost::validTTY(*e.tty);
    // Accepts 2 to 1073741823, which leaves out 0, 1 and negative numbers and keeps the conversion
    // to int lossless.
    if (e.hostPid && *e.hostPid > 1 && *e.hostPid < (1 << 30)) h->pid = int(*e.hostPid);
    return h;
}

// Climbs three levels from the transcript and checks the names on the way:
// "/home/u/.claude/projects/p/a.jsonl" gives "/home/u/.claude". The last check is on a prefix, so
// a folder named ".claude-work" is accepted too.
std::optional<std::string> BoardPayload::configDir(const std::optional<std::string>& transcript) {
    if (!transcript || transcript->empty() || (*transcript)[0] != '/' ||
        !BoardText::endsWith(*transcript, ".jsonl"))
        return std::nullopt;
    // Trailing slashes are dropped first. "/a" gives "/", and a path without a slash gives an
    // empty string, which then fails the name checks.
    auto parent = [](const std::string& path) {
        std::string p = path;
        while (p.size() > 1 && p.back() == '/') p.pop_back();
        std::size_t slash = p.rfind('/');
        if (slash == std::string::npos) return std::string();
        return slash == 0 ? std::string("/") : p.substr(0, slash);
    };
    std::string project = parent(*transcript);
    std::string projects = parent(project);
    if (BoardText::lastPathComponent(projects) != "projects") return std::nullopt;
    std::string config = parent(projects);
    if (!BoardText::startsWith(BoardText::lastPathComponent(config), ".claude")) return std::nullopt;
    return config;
}

// Tells a person's prompt from text injected under known opening tags. The prompt is trimmed and
// lowercased before the comparison, so a new prefix in the list must be written in lowercase. A
// blank prompt is not a person's.
bool BoardPayload::personPrompt(std::string_view prompt) {
    std::string t = BoardText::lower(BoardText::trimmed(prompt, true));
    if (t.empty()) return false;
    for (const char* prefix : {"<task-", "<cross-session-", "<system-", "<local-command", "<teammate-",
                               "[system notification", "[handback-send-enforce"}) {
        if (BoardText::startsWith(t, prefix)) return false;
    }
    return true;
}

namespace {

// Finds `needle` in `text` from `from`, ASCII case ignored.
std::size_t findNoCase(std::string_view text, std::string_view needle, std::size_t from) {
    if (needle.empty() || text.size() < needle.size()) return std::string_view::npos;
    for (std::size_t i = from; i + needle.size() <= text.size(); ++i) {
        bool same = true;
        // Only the text is lowercased, so `needle` must already be lowercase. The cast matters
        // because std::tolower is undefined for negative char values.
        for (std::size_t j = 0; j < needle.size() && same; ++j)
            same = std::tolower(static_cast<unsigned char>(text[i + j])) == needle[j];
        if (same) return i;
    }
    return std::string_view::npos;
}

}  // namespace

namespace {

// A prompt taken apart around its pasted blocks: Claude Code wraps pasted text as
// <pasted_content id="…">…</pasted_content id="…"> (the closing tag may also come bare).
struct PromptParts {
    std::string typed;                     // what the person typed, a line break for each block
    std::string unwrapped;                 // the whole prompt without the tags
    // These views point into the prompt given to `promptParts` and must not outlive it.
    std::vector<std::string_view> pasted;  // each block's text
};

// Walks the prompt block by block, filling the three members in step. With "a", a block holding
// "b", then "c", typed becomes "a", a line break and "c", unwrapped becomes "abc", and pasted
// holds "b".
PromptParts promptParts(std::string_view prompt) {
    constexpr std::string_view kOpen = "<pasted_content";
    constexpr std::string_view kClose = "</pasted_content";
    PromptParts parts;
    std::size_t at = 0;
    while (at < prompt.size()) {
        const std::size_t open = findNoCase(prompt, kOpen, at);
        const std::size_t tagEnd = open == std::string_view::npos ? open : prompt.find('>', open);
        // With no further opening tag, or one that lacks its '>', the remainder is plain typed
        // text and the walk ends.
        if (tagEnd == std::string_view::npos) {
            parts.typed.append(prompt.substr(at));
            parts.unwrapped.append(prompt.substr(at));
            break;
        }
        parts.typed.append(prompt.substr(at, open - at));
        // Without this break the words before and after a block would run together into one line,
        // and `firstLine` would return both.
        parts.typed.push_back('\n');
        parts.unwrapped.append(prompt.substr(at, open - at));
        // The next closing tag ends the block whatever its id, so blocks are not nested.
        const std::size_t close = findNoCase(prompt, kClose, tagEnd + 1);
        // A block that is not closed runs to the end of the prompt.
        const std::size_t bodyEnd = close == std::string_view::npos ? prompt.size() : close;
        parts.pasted.push_back(prompt.substr(tagEnd + 1, bodyEnd - tagEnd - 1));
        parts.unwrapped.append(parts.pasted.back());
        const std::size_t closeEnd = close == std::string_view::npos ? close : prompt.find('>', close);
        at = closeEnd == std::string_view::npos ? prompt.size() : closeEnd + 1;
    }
    return parts;
}

}  // namespace

std::optional<std::string> BoardPayload::promptLine(std::string_view prompt) {
    const PromptParts parts = promptParts(prompt);
    if (auto line = firstLine(parts.typed)) return line;
    for (std::string_view block : parts.pasted) {
        if (auto line = firstLine(block)) return line;
    }
    if (!parts.pasted.empty()) return std::string("Pasted text");
    return std::nullopt;
}

// A prompt without pasted blocks is returned untouched, outer whitespace included; one with blocks
// is trimmed, and gives "Pasted text" if nothing is left.
std::string BoardPayload::personWords(std::string_view prompt) {
    const PromptParts parts = promptParts(prompt);
    if (parts.pasted.empty()) return std::string(prompt);
    std::string words = BoardText::trimmed(parts.unwrapped, true);
    return words.empty() ? std::string("Pasted text") : words;
}

// Empty pieces are dropped before joining, so blank lines do not turn into runs of spaces. The
// limit applies to the joined text.
std::string BoardPayload::oneLine(std::string_view text, std::size_t limit) {
    std::vector<std::string> pieces;
    for (std::string& piece : BoardText::splitLines(text, true))
        if (!piece.empty()) pieces.push_back(std::move(piece));
    return Graphemes::cut(BoardText::join(pieces, " "), limit);
}

// Looks for the first line that says something and strips its Markdown. Given "# Title", "---" and
// "- Fix **it**", the first two are skipped and the result is "Fix it". Nothing comes back when
// all lines are blank.
std::optional<std::string> BoardPayload::firstLine(std::string_view text) {
    std::vector<std::string> lines;
    for (const std::string& piece : BoardText::splitLines(text)) {
        std::string t = BoardText::trimSpacesTabs(piece);
        if (!t.empty()) lines.push_back(std::move(t));
    }
    if (lines.empty()) return std::nullopt;
    // Passes over headings, bold lines under 48 graphemes that act as headings, and rules made of
    // marker characters alone. Reading l[0] needs the blank lines to have been dropped above.
    auto skipped = [](const std::string& l) {
        if (l[0] == '#') return true;
        if (BoardText::startsWith(l, "**") && BoardText::endsWith(l, "**") && Graphemes::count(l) < 48)
            return true;
        return l.find_first_not_of("-*_=") == std::string::npos;
    };
    // Stays the choice when every line is skipped, so a text of headings alone still gives a line.
    std::string chosen = lines.front();
    for (const std::string& l : lines) {
        if (!skipped(l)) {
            chosen = l;
            break;
        }
    }
    // Bold marks go first, so a bullet they were hiding is found by the next test and they take up
    // none of the 160 characters.
    chosen = BoardText::replaceAll(chosen, "**", "");
    if (BoardText::startsWith(chosen, "- ") || BoardText::startsWith(chosen, "* ")) chosen.erase(0, 2);
    return Graphemes::cut(chosen, 160);
}

// Builds a label for the tool and adds the most telling member of its input after a dot. A Read of
// "/a/b.txt" gives "Reads · b.txt". A tool outside the table keeps its own name.
std::string BoardPayload::step(const std::string& tool, const nlohmann::json& input) {
    static const std::pair<const char*, const char*> kLabels[] = {
        {"Bash", "Runs"},        {"Read", "Reads"},
        {"Write", "Writes"},     {"Edit", "Edits"},
        {"MultiEdit", "Edits"},  {"Glob", "Searches"},
        {"Grep", "Searches"},    {"WebSearch", "Searches the web"},
        {"WebFetch", "Fetches"}, {"TodoWrite", "Tasks"},
        {"Task", "Agent"},       {"Agent", "Agent"},
        {"LS", "Lists"},         {"NotebookEdit", "Notebook"}};
    std::string label = tool;
    for (const auto& [name, word] : kLabels)
        if (tool == name) label = word;
    if (BoardText::startsWith(tool, "mcp__")) {
        std::string rest = tool.substr(5);
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (true) {
            std::size_t at = rest.find("__", start);
            if (at == std::string::npos) {
                parts.push_back(rest.substr(start));
                break;
            }
            parts.push_back(rest.substr(start, at - start));
            start = at + 2;
        }
        // The first part is set off with a dot and the others are joined again: "mcp__git__log"
        // gives "git · log", and "mcp__a__b__c" gives "a · b__c". With no second part, as in
        // "mcp__git", the label is just "git".
        if (parts.size() < 2)
            label = rest;
        else
            label = parts[0] + kDot +
                    BoardText::join(std::vector<std::string>(parts.begin() + 1, parts.end()), "__");
    }
    auto command = text(input, "command");
    if (tool == "Bash" && command) {
        // A description that is not blank is preferred to the command itself.
        std::string about = BoardText::trimmed(text(input, "description").value_or(""), true);
        return label + kDot + oneLine(about.empty() ? *command : about, 60);
    }
    // Paths are tried before the members below, so a Grep with both a path and a pattern shows the
    // path's last component.
    for (const char* key : {"file_path", "path"}) {
        if (auto path = text(input, key)) return label + kDot + BoardText::lastPathComponent(*path);
    }
    for (const char* key : {"pattern", "query", "url", "description"}) {
        if (auto t = text(input, key)) return label + kDot + oneLine(*t, 60);
    }
    return label;
}

// Counts come from the tool input alone, not from the file on disk. MultiEdit adds up its edits
// one by one, so a line changed by two edits counts twice. Tools other than Edit, MultiEdit and
// Write give zeros.
std::pair<int, int> BoardPayload::lineCounts(const std::string& tool, const nlohmann::json& input) {
    auto lines = [](const std::optional<std::string>& t) {
        // An absent text is no lines at all, so an edit without old_string counts its new lines as
        // added.
        return t ? LineDiff::split(*t) : std::vector<std::string>{};
    };
    auto edit = [&](const nlohmann::json& e) {
        LineDiff d = LineDiff::of(lines(text(e, "old_string")), lines(text(e, "new_string")));
        return std::make_pair(d.insertedCount, d.removedCount);
    };
    if (tool == "Edit") return edit(input);
    if (tool == "MultiEdit") {
        std::pair<int, int> sum{0, 0};
        auto it = input.is_object() ? input.find("edits") : input.end();
        if (!input.is_object() || it == input.end() || !it->is_array()) return sum;
        for (const auto& e : *it) {
            if (!e.is_object()) continue;
            auto c = edit(e);
            sum.first += c.first;
            sum.second += c.second;
        }
        return sum;
    }
    if (tool == "Write") {
        auto content = text(input, "content");
        if (!content) return {0, 0};
        // The input does not carry the earlier content, so the whole text counts as added and
        // nothing as removed.
        return {int(LineDiff::split(*content).size()), 0};
    }
    return {0, 0};
}

// Joins whichever of the three error texts are not blank, in this order. An error "overloaded",
// blank details and the message "Try later" give "overloaded: Try later". The cut to 200 graphemes
// comes after the join, so the last text is the first to lose its end.
std::optional<std::string> BoardPayload::stopFailureLine(const HookEvent& e) {
    std::vector<std::string> taken;
    for (const std::optional<std::string>* t : {&e.error, &e.errorDetails, &e.errorMessage}) {
        if (!*t) continue;
        std::string trimmed = BoardText::trimmed(**t, true);
        if (!trimmed.empty()) taken.push_back(std::move(trimmed));
    }
    if (taken.empty()) return std::nullopt;
    return Graphemes::prefix(BoardText::join(taken, ": "), 200);
}

}  // namespace velmor
