/*
 * Turns one line of the runner's output into a typed event and words its tool calls for display.
 * parse() recognises the runner's own prefixed lines and passes JSON objects to object(), which
 * sorts them by "type"; what fits nothing becomes Ignored, not an error. Tool calls go through
 * callOf(), which takes its wording from label() and stepText(), and these send file paths through
 * shown(). Nothing is remembered between lines, so matching a tool result to its call by id is
 * left to the caller.
 */
#include "Velmor/chat/VelmorChatStream.h"

#include <QDir>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"
#include "shared/text/UnicodeText.h"

namespace velmor::VelmorChatStream {
namespace {

namespace L = VelmorChatLine;
using nlohmann::json;

constexpr std::string_view kRunnerPrefix = "velmor-runner: ";

bool isSpaceOrTab(char c) {
    return c == ' ' || c == '\t';
}

// Returns a view into the given text, which must outlive the result.
std::string_view trimSpacesAndTabs(std::string_view s) {
    while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpaceOrTab(s.back())) s.remove_suffix(1);
    return s;
}

// Trims white space and line ends, Unicode's included.
std::string trimWhite(std::string_view line) {
    // Decoded first because some Unicode spaces take several bytes, which trimming byte by byte
    // would not recognise.
    return text::toUtf8(text::trimmedWhiteSpace(text::fromUtf8(line)));
}

// A non-object, a missing key and a value of another type all give null, so callers need one test.
// The pointer refers into the given object and is valid only as long as that is.
const std::string* textAt(const json& o, const char* key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it != o.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

const json* objectAt(const json& o, const char* key) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(key);
    return it != o.end() && it->is_object() ? &*it : nullptr;
}

// The "content" list of the line's "message", when it holds only objects.
const json* contentOf(const json& o, bool& foreign) {
    foreign = false;
    const json* message = objectAt(o, "message");
    if (!message) return nullptr;
    auto it = message->find("content");
    if (it == message->end() || !it->is_array()) return nullptr;
    // One item that is no object marks the whole list, and object() then ignores the line instead
    // of using part of it.
    for (const auto& item : *it)
        if (!item.is_object()) foreign = true;
    return &*it;
}

// Upper case without braces, the form in which the chat's records keep ids.
std::string newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// The tool name is tested first because other tools may have a "name" input that means something
// else.
std::optional<std::string> skillOf(const std::string& name, const json& input) {
    if (name != "Skill") return std::nullopt;
    if (const auto* s = textAt(input, "skill")) return *s;
    if (const auto* s = textAt(input, "name")) return *s;
    return std::nullopt;
}

// Fills every gap so that an incomplete call still shows as a step: "tool" for the name, an empty
// object for the input, a fresh UUID for the id.
VelmorToolCall callOf(const json& item, const std::optional<std::string>& root) {
    static const json kEmpty = json::object();
    VelmorToolCall c;
    const auto* name = textAt(item, "name");
    c.name = name ? *name : "tool";
    const json* input = objectAt(item, "input");
    if (!input) input = &kEmpty;
    const auto* id = textAt(item, "id");
    c.id = id ? *id : newId();
    c.label = label(c.name, *input, root);
    c.text = stepText(c.name, *input, root);
    c.kind = toolKindOf(c.name);
    c.skill = skillOf(c.name, *input);
    return c;
}

// Reports the start of a text block or tool call and each piece of text. A tool's input arriving
// in pieces is ignored, as the assistant line carries the whole call.
L::Any streamEvent(const json& o) {
    const json* event = objectAt(o, "event");
    if (!event) return L::Ignored{};
    const auto* type = textAt(*event, "type");
    if (!type) return L::Ignored{};
    if (*type == "content_block_start") {
        const json* block = objectAt(*event, "content_block");
        const auto* blockType = block ? textAt(*block, "type") : nullptr;
        if (!blockType) return L::Ignored{};
        if (*blockType == "text") return L::TextBlock{};
        if (*blockType == "tool_use") {
            const auto* id = textAt(*block, "id");
            // No id is made up here, unlike in callOf(): the start would then carry another id
            // than the full call that follows.
            if (!id) return L::Ignored{};
            const auto* name = textAt(*block, "name");
            return L::ToolStart{*id, name ? *name : "tool"};
        }
        return L::Ignored{};
    }
    if (*type == "content_block_delta") {
        const json* delta = objectAt(*event, "delta");
        const auto* deltaType = delta ? textAt(*delta, "type") : nullptr;
        const auto* text = delta ? textAt(*delta, "text") : nullptr;
        if (deltaType && *deltaType == "text_delta" && text) return L::Text{*text};
    }
    return L::Ignored{};
}

// "system" and "result" lines are handled before the parent test below, so they count whether or
// not they name a parent.
L::Any object(const json& o, const std::optional<std::string>& root) {
    const auto* type = textAt(o, "type");
    if (!type) return L::Ignored{};
    if (*type == "system") {
        const auto* sub = textAt(o, "subtype");
        if (!sub || *sub != "init") return L::Ignored{};
        const auto *session = textAt(o, "session_id"), *source = textAt(o, "apiKeySource"),
                   *model = textAt(o, "model");
        return L::Started{session ? *session : "", source ? *source : "?", model ? *model : ""};
    }
    if (*type == "result") {
        L::Result r;
        if (const auto* s = textAt(o, "session_id")) r.session = *s;
        if (const auto* t = textAt(o, "result")) r.text = *t;
        // Fields that are absent or of the wrong type keep the Result's defaults; a duration
        // written as 1200.0 is not an integer and is passed over.
        if (auto it = o.find("duration_ms"); it != o.end() && it->is_number_integer())
            r.durationMs = it->get<std::int64_t>();
        if (auto it = o.find("is_error"); it != o.end() && it->is_boolean()) r.isError = it->get<bool>();
        return r;
    }
    // A text here marks a line from a run nested inside a tool call; null or no key means the main
    // conversation. Nested lines are ignored so that their words and steps do not mix with the
    // answer's own.
    const bool sub = textAt(o, "parent_tool_use_id") != nullptr;
    if (*type == "stream_event") return sub ? L::Any{L::Ignored{}} : streamEvent(o);
    if (*type != "assistant" && *type != "user") return L::Ignored{};
    if (sub) return L::Ignored{};
    bool foreign = false;
    const json* content = contentOf(o, foreign);
    if (!content || foreign) return L::Ignored{};
    if (*type == "assistant") {
        L::Tools tools;
        for (const auto& item : *content) {
            const auto* t = textAt(item, "type");
            // Text items are passed over because the reply's words already arrive as stream
            // deltas; taking both would double them.
            if (t && *t == "tool_use") tools.calls.push_back(callOf(item, root));
        }
        if (tools.calls.empty()) return L::Ignored{};
        return tools;
    }
    L::ToolResults results;
    for (const auto& item : *content) {
        const auto* t = textAt(item, "type");
        const auto* id = textAt(item, "tool_use_id");
        // A result without an id cannot be tied to a call and is left out, while the others in the
        // line are kept.
        if (!t || *t != "tool_result" || !id) continue;
        auto err = item.find("is_error");
        // A missing or non-boolean "is_error" counts as success.
        results.results.push_back({*id, err != item.end() && err->is_boolean() && err->get<bool>()});
    }
    if (results.results.empty()) return L::Ignored{};
    return results;
}

// The first of "file_path", "notebook_path" and "path" that is present, when it is a text.
std::optional<std::string> pathOf(const json& input, const std::optional<std::string>& root) {
    for (const char* key : {"file_path", "notebook_path", "path"}) {
        if (!input.is_object() || !input.contains(key)) continue;
        const auto* p = textAt(input, key);
        // A present key that holds no text ends the search: {"file_path": 5, "path": "a"} gives
        // nothing.
        if (!p) return std::nullopt;
        return shown(*p, root);
    }
    return std::nullopt;
}

// Counts graphemes rather than bytes, so no accented letter or emoji is cut in half. A text of 64
// stays whole; one of 65 becomes its first 63 and the ellipsis, again 64. Line ends become spaces
// before trimming, so those at the edges go too.
std::string shortened(const std::string& s) {
    std::string flat = s;
    std::replace(flat.begin(), flat.end(), '\n', ' ');
    const std::string trimmed(trimSpacesAndTabs(flat));
    if (text::graphemeCount(trimmed) <= 64) return trimmed;
    return text::graphemePrefix(trimmed, 63) + "…";
}

// "~" expanded, "." and ".." resolved, doubled and trailing slashes dropped.
std::string standardized(const std::string& path) {
    std::string p = path;
    // Only "~" and "~/..." mean the home folder; "~name" is kept as an ordinary name.
    if (!p.empty() && p[0] == '~' && (p.size() == 1 || p[1] == '/'))
        p = QDir::homePath().toStdString() + p.substr(1);
    const bool absolute = !p.empty() && p[0] == '/';
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= p.size()) {
        auto end = p.find('/', start);
        if (end == std::string::npos) end = p.size();
        std::string part = p.substr(start, end - start);
        // "/a/./b//../c/" collects a and b, drops b at "..", adds c and gives "/a/c". At the root
        // ".." has no effect, while a relative path keeps its leading ones, as in "../x". This is
        // text work only: the disk is not asked and links are not followed.
        if (part == "..") {
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else if (!absolute)
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    std::string out = absolute ? "/" : "";
    for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "/" : "") + parts[i];
    // A relative path that cancels out, such as "a/..", comes back as it was given instead of as
    // an empty text.
    return out.empty() ? path : out;
}

std::string lowered(const std::string& s) {
    return QString::fromStdString(s).toLower().toStdString();
}

// Trailing slashes are dropped first, so "a/b/" gives "b"; the root "/" is returned as itself.
std::string lastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    return slash == std::string::npos || p == "/" ? p : p.substr(slash + 1);
}

}  // namespace

VelmorChatLine::Any parse(std::string_view raw, const std::optional<std::string>& root) {
    const std::string line = trimWhite(raw);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // "velmor-runner: VERSION 7" gives the key "VERSION" and the value "7"; without a second word
    // the value is empty.
    if (line.rfind(kRunnerPrefix, 0) == 0) {
        const std::string_view rest = std::string_view(line).substr(kRunnerPrefix.size());
        const auto space = rest.find(' ');
        const std::string_view key = space == std::string_view::npos ? rest : rest.substr(0, space);
        const std::string_view value =
            space == std::string_view::npos ? std::string_view() : trimSpacesAndTabs(rest.substr(space));
        // Copied into strings because both views point into the local line.
        return L::Runner{std::string(key), std::string(value)};
    }
    if (line.empty() || line[0] != '{') return L::Ignored{};
    auto parsed = wire::parseObject(line);
    if (!parsed) return L::Ignored{};
    return object(*parsed, root);
}

// Prefers a path, then a pattern, description or query, and falls back to the bare tool name. The
// three fixed phrases come first, so a command or search pattern never appears in the label.
std::string label(const std::string& tool, const json& input, const std::optional<std::string>& root) {
    if (tool == "Bash") return "Run a command";
    if (tool == "Grep") return "Search inside your files";
    if (tool == "Glob") return "Look for files by name";
    std::optional<std::string> picked;
    for (const char* key : {"file_path", "notebook_path", "path"}) {
        if (!input.is_object() || !input.contains(key)) continue;
        if (const auto* p = textAt(input, key)) picked = shown(*p, root);
        // The first key present decides even when it holds no text; unlike pathOf(), the search
        // then goes on with the other words below.
        break;
    }
    for (const char* key : {"pattern", "description", "query"}) {
        if (picked) break;
        if (const auto* t = textAt(input, key)) picked = *t;
    }
    if (!picked) return tool;
    std::replace(picked->begin(), picked->end(), '\n', ' ');
    // The limit covers the picked text without the tool name: 49 graphemes become 47 and the
    // ellipsis.
    if (text::graphemeCount(*picked) > 48) *picked = text::graphemePrefix(*picked, 47) + "…";
    return tool + " " + *picked;
}

// A description that is not blank beats the wording by tool. Bash is tested before it, so neither
// its command nor its description is shown.
std::string stepText(const std::string& tool, const json& input, const std::optional<std::string>& root) {
    if (tool == "Bash") return "Run a command";
    if (const auto* d = textAt(input, "description"); d && !trimSpacesAndTabs(*d).empty())
        return shortened(*d);
    auto path = [&] {
        auto p = pathOf(input, root);
        return p ? shortened(*p) : std::string("a file");
    };
    if (tool == "Read" || tool == "NotebookRead") return "Read " + path();
    if (tool == "Edit" || tool == "MultiEdit" || tool == "NotebookEdit") return "Edit " + path();
    if (tool == "Write") return "Write " + path();
    if (tool == "Grep") return "Search inside your files";
    if (tool == "Glob") return "Look for files by name";
    if (tool == "Skill") {
        // A call that names no skill says so plainly rather than leaving the frame empty.
        const auto* name = textAt(input, "skill");
        if (!name) name = textAt(input, "name");
        return name ? "Use the " + shortened(*name) + " skill" : std::string("Use a skill");
    }
    if (tool == "WebSearch") {
        const auto* q = textAt(input, "query");
        return "Search the web: " + (q ? shortened(*q) : std::string());
    }
    if (tool == "WebFetch") {
        const auto* u = textAt(input, "url");
        // Only the host is shown, so the rest of the address stays out of the step. A missing or
        // malformed address gives "Fetch a page".
        const QUrl url(u ? QString::fromStdString(*u) : QString(), QUrl::StrictMode);
        const QString host = url.isValid() ? url.host() : QString();
        return host.isEmpty() ? std::string("Fetch a page") : "Fetch " + host.toStdString();
    }
    return label(tool, input, root);
}

// With the root "/srv/box", "/srv/box/data/a/b.txt" shows as "a/b.txt", "/srv/box/run.log" as "a
// file" and "/tmp/x.txt" as "x.txt". Comparisons use lowered text, so a root written in another
// case still matches. The bundle and instruction file tests come first and hold even without a
// root or inside the data folder.
std::string shown(const std::string& path, const std::optional<std::string>& root) {
    const std::string standard = standardized(path);
    const std::string lower = lowered(standard);
    static constexpr const char* kInstructionFiles[] = {"agents.md", "claude.md", "gemini.md", "skill.md",
                                                        "guide.md"};
    const std::string lastLower = lastComponent(lower);
    if (lowered(path).find(".app/") != std::string::npos) return "a file";
    for (const char* name : kInstructionFiles)
        if (lastLower == name) return "a file";
    if (!root) return lastComponent(path);
    // The closing slash keeps a neighbour such as "/srv/boxes" from matching the root "/srv/box".
    const std::string base = lowered(standardized(*root)) + "/";
    const std::string data = base + "data/";
    // Lower-casing can change a text's length outside ASCII; cut by the lowered prefix's length
    // only when the two agree.
    if (lower.rfind(data, 0) == 0 && lower.size() == standard.size()) return standard.substr(data.size());
    // Also catches the root itself, which lacks the closing slash, and a data path whose lowered
    // length differs, which is then hidden rather than cut at the wrong place.
    if (lower.rfind(base, 0) == 0 || lower + "/" == base) return "a file";
    return lastComponent(standard);
}

}  // namespace velmor::VelmorChatStream
