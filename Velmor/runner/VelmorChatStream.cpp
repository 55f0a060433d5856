/*
 * Turns a single output line into a typed value and words tool calls for display. parse() splits
 * the runner's status lines itself and hands JSON objects to streamJson(), which chooses a reader
 * by "type". Stream events supply answer text and the start of a tool call, assistant messages the
 * calls with their inputs, and user messages their outcomes; the tool-use id links the three.
 * Whatever fits no reader comes back as the default, Ignored. label() and stepText() both pass
 * paths through shown(), which decides how much of a path is revealed.
 */
#include "Velmor/runner/VelmorChatStream.h"

#include <QDir>
#include <QString>
#include <QUrl>
#include <QUuid>
#include <array>
#include <nlohmann/json.hpp>

#include "Velmor/runner/VelmorRunnerEnding.h"
#include "shared/text/UnicodeText.h"

namespace velmor::VelmorChatStream {

namespace {

using Json = nlohmann::json;
using Line = VelmorChatLine;

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
// Order matters: pathOf() stops at the first of these keys it finds.
constexpr std::array<std::string_view, 3> kPathKeys{"file_path", "notebook_path", "path"};
// The agent's instruction files: never named to the person, wherever they lie.
constexpr std::array<std::string_view, 5> kInstructionFiles{"agents.md", "claude.md", "gemini.md", "skill.md",
                                                            "guide.md"};

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// A key whose value is not a JSON string counts as missing.
std::optional<std::string> textOf(const Json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// The pointer leads into the given object and is valid only as long as that object lives. Null
// stands for a missing key as well as a value of another type.
const Json* objectOf(const Json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it != object.end() && it->is_object() ? &*it : nullptr;
}

std::optional<bool> flagOf(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

// The parser stores non-negative integers as unsigned, so ordinary durations take the first branch
// and negative ones the second. Unsigned values also pass is_number_integer(), so the range check
// has to come first, or a value above INT64_MAX would wrap. A fraction such as 1500.5 counts as
// missing.
std::optional<std::int64_t> wholeNumberOf(const Json& object, std::string_view key) {
    const auto it = object.find(key);
    if (it == object.end()) return std::nullopt;
    if (it->is_number_unsigned()) {
        const auto n = it->get<std::uint64_t>();
        if (n > std::uint64_t(INT64_MAX)) return std::nullopt;
        return std::int64_t(n);
    }
    if (it->is_number_integer()) return it->get<std::int64_t>();
    return std::nullopt;
}

// The path given under the first path key present, when it is a text.
std::optional<std::string> pathOf(const Json& input) {
    if (!input.is_object()) return std::nullopt;
    for (const auto key : kPathKeys) {
        const auto it = input.find(key);
        if (it == input.end()) continue;
        // The first key present decides even when its value is unusable: a numeric "file_path"
        // gives no path although "path" holds a text.
        if (!it->is_string()) return std::nullopt;
        return it->get<std::string>();
    }
    return std::nullopt;
}

std::string withoutLineFeeds(std::string text) {
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

// Counts graphemes, not bytes, so an accented letter or emoji is not split. The ellipsis takes one
// place: 70 characters with a max of 64 become 63 plus the ellipsis.
std::string cut(std::string text, std::int64_t max) {
    if (text::graphemeCount(text) <= max) return text;
    return text::graphemePrefix(text, max - 1) + std::string(kEllipsis);
}

std::string trimBlanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return std::string(text);
}

// The step sentence's shortening: one line, blanks trimmed, at most 64 characters.
std::string shortened(std::string text) {
    // Line feeds turn into blanks first so that those at the ends are trimmed too. Cutting comes
    // last, so trimmed blanks do not use up the 64 places.
    return cut(trimBlanks(withoutLineFeeds(std::move(text))), 64);
}

// Expands only the person's own "~", not "~name". cleanPath() then resolves ".." and doubled
// slashes in the text alone, without looking at the disk, so the prefix tests in shown() compare
// settled paths.
QString standardized(const QString& path) {
    QString p = path;
    if (p == "~" || p.startsWith("~/")) p = QDir::homePath() + p.mid(1);
    return QDir::cleanPath(p);
}

// "/a/b/" gives "b" and "/" stays as it is. Without a slash, lastIndexOf() returns -1, so the text
// is taken from 0, which is all of it.
QString lastComponent(QString path) {
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    if (path == "/") return path;
    return path.mid(path.lastIndexOf('/') + 1);
}

VelmorToolCall toolCall(const Json& item, const std::optional<std::string>& root) {
    // Stands in for a missing input, so the reference below always has an object to bind to and
    // the text helpers need no null case.
    static const Json kEmpty = Json::object();
    VelmorToolCall call;
    call.name = textOf(item, "name").value_or("tool");
    const Json* found = objectOf(item, "input");
    const Json& input = found ? *found : kEmpty;
    if (auto id = textOf(item, "id")) {
        call.id = std::move(*id);
    } else {
        call.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    }
    call.label = label(call.name, input, root);
    call.text = stepText(call.name, input, root);
    call.kind = toolKindOf(call.name);
    // The skill's name is read from "skill" first, then from "name", the same order stepText()
    // uses.
    if (call.name == "Skill") {
        call.skill = textOf(input, "skill");
        if (!call.skill) call.skill = textOf(input, "name");
    }
    return call;
}

// The "content" list of a line's "message", when it is a list of objects only.
const Json* contentOf(const Json& line) {
    const Json* message = objectOf(line, "message");
    if (!message) return nullptr;
    const auto it = message->find("content");
    if (it == message->end() || !it->is_array()) return nullptr;
    // A single item that is not an object rejects the whole list, so the message is ignored
    // instead of being read in part.
    for (const auto& item : *it)
        if (!item.is_object()) return nullptr;
    return &*it;
}

Line streamEvent(const Json& line) {
    const Json* event = objectOf(line, "event");
    if (!event) return {};
    // Comparing an optional with a literal is false when it is empty, so a missing type falls
    // through to Ignored without a check of its own.
    const auto type = textOf(*event, "type");
    if (type == "content_block_start") {
        const Json* block = objectOf(*event, "content_block");
        if (!block) return {};
        const auto blockType = textOf(*block, "type");
        if (blockType == "text") return {Line::TextBlock{}};
        if (blockType == "tool_use") {
            auto id = textOf(*block, "id");
            // Without an id the start could not be matched to its later call or result, so it is
            // dropped.
            if (!id) return {};
            return {Line::ToolStart{std::move(*id), textOf(*block, "name").value_or("tool")}};
        }
        return {};
    }
    if (type == "content_block_delta") {
        const Json* delta = objectOf(*event, "delta");
        if (!delta || textOf(*delta, "type") != "text_delta") return {};
        if (auto text = textOf(*delta, "text")) return {Line::Text{std::move(*text)}};
    }
    return {};
}

// Reports tool calls only. The text in these messages is left out because it already comes piece
// by piece through the text deltas in streamEvent().
Line assistant(const Json& line, const std::optional<std::string>& root) {
    const Json* content = contentOf(line);
    if (!content) return {};
    Line::Tools tools;
    for (const auto& item : *content)
        if (textOf(item, "type") == "tool_use") tools.calls.push_back(toolCall(item, root));
    if (tools.calls.empty()) return {};
    return {std::move(tools)};
}

Line user(const Json& line) {
    const Json* content = contentOf(line);
    if (!content) return {};
    Line::ToolResults results;
    for (const auto& item : *content) {
        if (textOf(item, "type") != "tool_result") continue;
        auto id = textOf(item, "tool_use_id");
        // A result that names no call is skipped, while the others in the same message are kept. A
        // missing "is_error" counts as success.
        if (!id) continue;
        results.results.push_back({std::move(*id), flagOf(item, "is_error").value_or(false)});
    }
    if (results.results.empty()) return {};
    return {std::move(results)};
}

Line streamJson(const Json& line, const std::optional<std::string>& root) {
    const auto type = textOf(line, "type");
    if (!type) return {};
    if (*type == "system") {
        if (textOf(line, "subtype") != "init") return {};
        return {Line::Started{textOf(line, "session_id").value_or(""),
                              textOf(line, "apiKeySource").value_or("?"),
                              textOf(line, "model").value_or("")}};
    }
    if (*type == "result") {
        // The session stays optional here, so a caller can tell a missing one from an empty one;
        // Started uses an empty text for both.
        return {Line::Result{textOf(line, "session_id"), textOf(line, "result").value_or(""),
                             wholeNumberOf(line, "duration_ms"), flagOf(line, "is_error").value_or(false)}};
    }
    // Leaves just three types, which is why the last return can hand the line to user() untested.
    // In the check that follows, a null parent id counts as missing, so such a line is still read
    // as the answer's own.
    if (*type != "stream_event" && *type != "assistant" && *type != "user") return {};
    // A sub-agent's lines carry the tool use they run under; they are not the answer's.
    if (textOf(line, "parent_tool_use_id")) return {};
    if (*type == "stream_event") return streamEvent(line);
    if (*type == "assistant") return assistant(line, root);
    return user(line);
}

}  // namespace

VelmorChatLine parse(std::string_view raw, const std::optional<std::string>& velmorRoot) {
    // Trimmed first, because the prefix and brace tests below look at the very start of the line.
    const std::string line = trimmedText(raw);
    const std::string_view prefix = VelmorRunnerEnding::kPrefix;
    if (line.starts_with(prefix)) {
        const std::string_view rest = std::string_view(line).substr(prefix.size());
        const auto space = rest.find(' ');
        if (space == std::string_view::npos) return {Line::Runner{std::string(rest), {}}};
        // The key ends at the first space and the rest is the value, inner spaces included: "state
        // all done" gives "state" and "all done".
        return {Line::Runner{std::string(rest.substr(0, space)), trimBlanks(rest.substr(space))}};
    }
    if (!line.starts_with('{')) return {};
    // The false turns exceptions off: broken JSON gives a discarded value, which is not an object
    // and so ends as Ignored.
    const Json object = Json::parse(line, nullptr, false);
    if (!object.is_object()) return {};
    return streamJson(object, velmorRoot);
}

// Takes the path if there is one, otherwise the first text among pattern, description and query,
// otherwise the bare tool name. The 48-character limit covers the detail only, not the tool name
// before it.
std::string label(std::string_view tool, const Json& input, const std::optional<std::string>& velmorRoot) {
    if (tool == "Bash") return "Run a command";
    if (tool == "Grep") return "Search inside your files";
    if (tool == "Glob") return "Look for files by name";
    std::optional<std::string> picked;
    if (const auto path = pathOf(input)) picked = shown(*path, velmorRoot);
    for (const char* key : {"pattern", "description", "query"}) {
        if (picked) break;
        picked = textOf(input, key);
    }
    if (!picked) return std::string(tool);
    return std::string(tool) + " " + cut(withoutLineFeeds(std::move(*picked)), 48);
}

std::string stepText(std::string_view tool, const Json& input, const std::optional<std::string>& velmorRoot) {
    // Tested before the description, so neither the command nor the agent's own words about it
    // appear in the step.
    if (tool == "Bash") return "Run a command";
    // For other tools a description that is not blank replaces the fixed sentences below, even for
    // Read or WebSearch.
    if (const auto description = textOf(input, "description");
        description && !trimBlanks(*description).empty())
        return shortened(*description);
    const auto path = [&] {
        const auto p = pathOf(input);
        return p ? shortened(shown(*p, velmorRoot)) : std::string("a file");
    };
    if (tool == "Read" || tool == "NotebookRead") return "Read " + path();
    if (tool == "Edit" || tool == "MultiEdit" || tool == "NotebookEdit") return "Edit " + path();
    if (tool == "Write") return "Write " + path();
    if (tool == "Grep") return "Search inside your files";
    if (tool == "Glob") return "Look for files by name";
    if (tool == "Skill") {
        auto name = textOf(input, "skill");
        if (!name) name = textOf(input, "name");
        // Without a name the frame has nothing to hold; the step trail says "a skill" then too.
        if (!name) return "Use a skill";
        return "Use the " + shortened(*name) + " skill";
    }
    if (tool == "WebSearch") return "Search the web: " + shortened(textOf(input, "query").value_or(""));
    if (tool == "WebFetch") {
        const auto url = textOf(input, "url");
        // Strict mode turns malformed addresses away. Only the host is shown, so the path, query
        // and any user name in the address stay out of the sentence.
        const QUrl parsed = url ? QUrl(qs(*url), QUrl::StrictMode) : QUrl();
        if (!parsed.isValid() || parsed.host().isEmpty()) return "Fetch a page";
        return "Fetch " + parsed.host().toStdString();
    }
    // Tools without a sentence of their own get their short label.
    return label(tool, input, velmorRoot);
}

std::string shown(std::string_view path, const std::optional<std::string>& velmorRoot) {
    const QString given = qs(path);
    const QString standard = standardized(given);
    // The tests run on the lower-case copy so that letter case does not matter, while the returned
    // text keeps its own case.
    const QString lower = standard.toLower();
    const QString name = lastComponent(lower);
    if (lower.contains(".app/")) return "a file";
    for (const auto file : kInstructionFiles)
        if (name == qs(file)) return "a file";
    if (!velmorRoot || velmorRoot->empty()) return lastComponent(given).toStdString();
    // The closing slash keeps neighbours apart: with the root "/home/v", a file in "/home/v2" does
    // not count as inside.
    const QString root = standardized(qs(*velmorRoot)).toLower() + "/";
    const QString data = root + "data/";
    // Has to come before the root test, which would also match. With the root "/home/v",
    // "/home/v/data/notes/plan.md" gives "notes/plan.md", while "/home/v/engine/x" gives "a file".
    if (lower.startsWith(data)) return standard.mid(data.size()).toStdString();
    // The second comparison catches the root folder itself, which lacks the closing slash the
    // prefix test needs.
    if (lower.startsWith(root) || lower + "/" == root) return "a file";
    return lastComponent(standard).toStdString();
}

}  // namespace velmor::VelmorChatStream
