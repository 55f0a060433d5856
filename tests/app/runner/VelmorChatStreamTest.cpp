/*
 * Checks how VelmorChatStream::parse turns one line of a runner's output into a typed
 * VelmorChatLine. Small helpers build the JSON lines and the expected values, a table pairs each
 * line with its result, and one loop parses and compares the rows. Tool calls that arrive without
 * an id get a fresh one, so the loop replaces such ids with a fixed text before comparing. PrintTo
 * makes a failed comparison readable and has to stay in the namespace of VelmorChatLine, where
 * GoogleTest finds it by argument-dependent lookup.
 */
#include "Velmor/runner/VelmorChatStream.h"

#include <gtest/gtest.h>

#include <QDir>
#include <nlohmann/json.hpp>
#include <ostream>
#include <type_traits>

#include "shared/text/Uuid.h"

namespace velmor {

// A failed row names the line's case and its fields, not its bytes.
void PrintTo(const VelmorChatLine& line, std::ostream* os) {
    using L = VelmorChatLine;
    // Label and text are quoted because they can differ by a trailing blank alone, as in the web
    // search row. A missing skill prints as a dash.
    const auto call = [](const VelmorToolCall& c) {
        return "{" + c.id + ", " + c.name + ", \"" + c.label + "\", \"" + c.text + "\", " +
               toolKindText(c.kind) + ", " + c.skill.value_or("-") + "}";
    };
    // The generic lambda is instantiated once for each alternative of the variant. An alternative
    // with no branch below would print nothing, so a new one needs its own line here.
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // if constexpr is required: an ordinary if would have to compile v.key for
            // alternatives that have no such member.
            if constexpr (std::is_same_v<T, L::Runner>) *os << "runner " << v.key << " [" << v.value << "]";
            if constexpr (std::is_same_v<T, L::Started>)
                *os << "started " << v.session << " " << v.apiKeySource << " " << v.model;
            if constexpr (std::is_same_v<T, L::Text>) *os << "text [" << v.text << "]";
            if constexpr (std::is_same_v<T, L::ToolStart>) *os << "toolStart " << v.id << " " << v.name;
            if constexpr (std::is_same_v<T, L::Tools>)
                for (const auto& c : v.calls) *os << "tool " << call(c) << " ";
            if constexpr (std::is_same_v<T, L::ToolResults>)
                for (const auto& r : v.results) *os << "result " << r.id << (r.failed ? " failed " : " ");
            // An absent session or duration prints as a dash, which keeps it apart from an empty
            // text or a zero.
            if constexpr (std::is_same_v<T, L::Result>)
                *os << "result " << v.session.value_or("-") << " [" << v.text << "] "
                    << (v.durationMs ? std::to_string(*v.durationMs) : "-") << (v.isError ? " error" : "");
            if constexpr (std::is_same_v<T, L::TextBlock>) *os << "textBlock";
            if constexpr (std::is_same_v<T, L::Ignored>) *os << "ignored";
        },
        line.value);
}

namespace {
// Its own names: the unity build joins this file with its neighbours.
namespace stream_lines {

using Json = nlohmann::json;
using Line = VelmorChatLine;
using Kind = VelmorToolKind;

// A stand-in for the fresh id of a tool use that came without one.
constexpr const char* kFreshId = "<fresh>";

// items must already be a JSON array. The braces around "content" make an object with one key,
// because nlohmann reads a list of pairs that start with a string as an object.
std::string toolUses(const Json& items) {
    return Json{{"type", "assistant"}, {"message", {{"content", items}}}}.dump();
}
// One tool use with the id "t1".
std::string toolUse(const std::string& name, const Json& input) {
    // Json::array forces a list with one element. With plain braces the library would choose
    // between list and object by the shape of the contents.
    return toolUses(Json::array({{{"type", "tool_use"}, {"id", "t1"}, {"name", name}, {"input", input}}}));
}
// Takes the whole list, so a row can expect several calls and their order. The fixed id "t1" comes
// in only through call().
Line tools(std::vector<VelmorToolCall> calls) {
    return {Line::Tools{std::move(calls)}};
}
// The expected counterpart of toolUse(), with the same id "t1". label is the short form with the
// tool's name and text is the sentence shown for the step; the rows keep them apart because they
// are shortened and worded by different rules.
Line call(std::string name, std::string label, std::string text, Kind kind,
          std::optional<std::string> skill = std::nullopt) {
    return tools({{"t1", std::move(name), std::move(label), std::move(text), kind, std::move(skill)}});
}
// A null parent leaves the key out altogether. The row with an explicit null therefore writes its
// JSON by hand, since this helper can't produce it.
std::string event(const Json& e, const Json& parent = Json()) {
    Json line{{"type", "stream_event"}, {"event", e}};
    if (!parent.is_null()) line["parent_tool_use_id"] = parent;
    return line.dump();
}
// piece may be several bytes long, so n counts pieces and not bytes. Zero or less gives an empty
// string.
std::string repeat(const std::string& piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

// Lines that are not understood must give a default line, never an error: broken JSON, a list, a
// missing or non-text type, and a runner prefix without its space. Fields of the wrong type count
// as absent, so is_error "yes" is no failure and a duration of 12.5 is no duration. Among tool
// results one without an id is dropped alone, but a single non-object in an assistant's content
// discards the whole line, even with a good tool call beside it.
TEST(VelmorChatStream, LinesOfARunnerRun) {
    // Paths are judged against this folder. Under its data folder the rest of the path is shown,
    // so data/notes/plan.md reads as notes/plan.md, and upper or lower case does not matter for
    // the match. Elsewhere in the folder, or for the folder itself, the step says only "a file".
    // Paths are tidied first: engine/..//data/./b.md is data/b.md and shows as b.md. Outside the
    // folder the last name alone is shown, except that CLAUDE.md and files inside an app bundle
    // stay "a file".
    const std::string root = "/home/u/Velmor";
    // Taken from the running system, because one row gives the folder as "~/V" and the parser has
    // to expand the tilde to match a full path under it.
    const std::string home = QDir::homePath().toStdString();
    // Shared by three rows that differ only in the parent: absent or null gives the text, while an
    // id marks a sub-agent's output, which is dropped.
    const Json textDelta{{"type", "content_block_delta"},
                         {"delta", {{"type", "text_delta"}, {"text", "Hi"}}}};
    // Seventy characters but 140 bytes. The expected sentence keeps 63 of them and adds an
    // ellipsis, 64 characters in all; a limit counted in bytes would cut far earlier and could
    // split a character.
    const std::string seventyE = repeat("\xC3\xA9", 70);  // é, two bytes each
    // Fifty-nine characters, chosen to exceed the label's limit: 47 are kept and an ellipsis makes
    // 48. The sentence "Write " plus the full name has 65 characters and stays whole, so the limit
    // of 64 applies to a description and not to a sentence built from a path.
    const std::string longName = repeat("n", 55) + ".txt";
    // A row that ends in {} expects a default VelmorChatLine. For tool steps, a description
    // replaces the sentence but not the label, a blank one is passed over, and Bash ignores it. A
    // file_path that is no text does not fall back to path: the label then takes the pattern and
    // the sentence says "a file". Tool names compare exactly, so "bash" is an unknown tool that
    // shows its own name.
    struct Case {
        // what names the row in a failure message; line is passed to parse() as it stands,
        // including blanks and line ends. Runner lines are trimmed around key and value, so
        // "VERSION   12" gives "12", but a tab inside the value is kept.
        std::string what, line;
        // Left empty, no folder is known and a path such as /home/u/Velmor/data/a.md shows just
        // its last name.
        std::optional<std::string> root;
        Line parsed;
    } cases[] = {
        // The runner's own lines.
        {"runner line, blanks around",
         "  velmor-runner: VERSION   12  \n",
         {},
         {Line::Runner{"VERSION", "12"}}},
        {"runner key alone", "velmor-runner: AUTH", {}, {Line::Runner{"AUTH", ""}}},
        {"runner value with words",
         "velmor-runner: REFUSED not signed in\tnow",
         {},
         {Line::Runner{"REFUSED", "not signed in\tnow"}}},
        {"prefix without its space", "velmor-runner:VERSION 12", {}, {}},
        {"plain text", "hello there", {}, {}},
        {"empty", "", {}, {}},
        {"broken JSON", "{\"type\":", {}, {}},
        {"JSON list", "[1,2]", {}, {}},
        {"no type", R"({"subtype":"init"})", {}, {}},
        {"type not a text", R"({"type":3})", {}, {}},
        {"foreign type", R"({"type":"rate_limit_event"})", {}, {}},
        // The session's start.
        {"init",
         R"({"type":"system","subtype":"init","session_id":"s1","apiKeySource":"none","model":"opus"})",
         {},
         {Line::Started{"s1", "none", "opus"}}},
        {"init without its fields",
         R"({"type":"system","subtype":"init","model":7})",
         {},
         {Line::Started{"", "?", ""}}},
        {"other system line", R"({"type":"system","subtype":"compact_boundary"})", {}, {}},
        // Streamed events.
        {"text delta", event(textDelta), {}, {Line::Text{"Hi"}}},
        {"text delta of a sub-agent", event(textDelta, "toolu_9"), {}, {}},
        {"text delta, parent null",
         R"({"type":"stream_event","parent_tool_use_id":null,"event":)" + textDelta.dump() + "}",
         {},
         {Line::Text{"Hi"}}},
        {"thinking delta",
         event({{"type", "content_block_delta"}, {"delta", {{"type", "thinking_delta"}, {"thinking", "h"}}}}),
         {},
         {}},
        {"event not an object", R"({"type":"stream_event","event":"x"})", {}, {}},
        {"text block",
         event({{"type", "content_block_start"}, {"content_block", {{"type", "text"}}}}),
         {},
         {Line::TextBlock{}}},
        {"tool start",
         event({{"type", "content_block_start"},
                {"content_block", {{"type", "tool_use"}, {"id", "t7"}, {"name", "Read"}}}}),
         {},
         {Line::ToolStart{"t7", "Read"}}},
        {"tool start without a name",
         event({{"type", "content_block_start"}, {"content_block", {{"type", "tool_use"}, {"id", "t7"}}}}),
         {},
         {Line::ToolStart{"t7", "tool"}}},
        {"tool start without an id",
         event(
             {{"type", "content_block_start"}, {"content_block", {{"type", "tool_use"}, {"name", "Read"}}}}),
         {},
         {}},
        // Whole assistant messages: tool calls only.
        {"answer text only", toolUses(Json::array({{{"type", "text"}, {"text", "Hello"}}})), {}, {}},
        {"two tool calls in order",
         toolUses(Json::array(
             {{{"type", "tool_use"}, {"id", "a"}, {"name", "Grep"}, {"input", {{"pattern", "x"}}}},
              {{"type", "text"}, {"text", "and"}},
              {{"type", "tool_use"}, {"id", "b"}, {"name", "Bash"}, {"input", {{"command", "ls"}}}}})),
         {},
         tools({{"a", "Grep", "Search inside your files", "Search inside your files", Kind::Search, {}},
                {"b", "Bash", "Run a command", "Run a command", Kind::Run, {}}})},
        {"content with a non-object",
         toolUses(Json::array({{{"type", "tool_use"}, {"id", "a"}, {"name", "Grep"}}, "x"})),
         {},
         {}},
        {"tool call of a sub-agent",
         R"({"type":"assistant","parent_tool_use_id":"p","message":{"content":[{"type":"tool_use","id":"a","name":"Bash"}]}})",
         {},
         {}},
        {"tool call without name or id",
         toolUses(Json::array({{{"type", "tool_use"}, {"input", 5}}})),
         {},
         tools({{kFreshId, "tool", "tool", "tool", Kind::Other, {}}})},
        // Tool results.
        {"tool results",
         R"({"type":"user","message":{"content":[{"type":"tool_result","tool_use_id":"a","is_error":true},)"
         R"({"type":"tool_result","content":"no id"},{"type":"tool_result","tool_use_id":"b","is_error":"yes"}]}})",
         {},
         {Line::ToolResults{{{"a", true}, {"b", false}}}}},
        {"tool results without ids",
         R"({"type":"user","message":{"content":[{"type":"tool_result"}]}})",
         {},
         {}},
        {"user text", R"({"type":"user","message":{"content":"hello"}})", {}, {}},
        // The end.
        {"result",
         R"({"type":"result","session_id":"s1","result":"Done.","duration_ms":1200,"is_error":true})",
         {},
         {Line::Result{"s1", "Done.", 1200, true}}},
        {"result, fractional time and no text",
         R"({"type":"result","duration_ms":12.5,"is_error":"no"})",
         {},
         {Line::Result{std::nullopt, "", std::nullopt, false}}},
        // Step sentences and labels.
        {"Bash keeps its sentence",
         toolUse("Bash", {{"description", "List the files"}}),
         {},
         call("Bash", "Run a command", "Run a command", Kind::Run)},
        {"a description is shortened by characters",
         toolUse("Edit", {{"file_path", "/tmp/a.md"}, {"description", seventyE}}),
         {},
         call("Edit", "Edit a.md", repeat("\xC3\xA9", 63) + "\xE2\x80\xA6", Kind::Edit)},
        {"a blank description is passed over",
         toolUse("Write", {{"file_path", "/tmp/a.md"}, {"description", " \t"}}),
         {},
         call("Write", "Write a.md", "Write a.md", Kind::Edit)},
        {"a file inside data", toolUse("Read", {{"file_path", root + "/data/notes/plan.md"}}), root,
         call("Read", "Read notes/plan.md", "Read notes/plan.md", Kind::Read)},
        {"inside data, other case", toolUse("Read", {{"file_path", "/home/u/velmor/Data/Notes/A.md"}}), root,
         call("Read", "Read Notes/A.md", "Read Notes/A.md", Kind::Read)},
        {"elsewhere in the folder", toolUse("Read", {{"file_path", root + "/engine/bin/run.py"}}), root,
         call("Read", "Read a file", "Read a file", Kind::Read)},
        {"the folder itself", toolUse("LS", {{"path", root + "/"}}), root,
         call("LS", "LS a file", "LS a file", Kind::Read)},
        {"an instruction file anywhere", toolUse("Read", {{"file_path", "/srv/x/CLAUDE.md"}}), root,
         call("Read", "Read a file", "Read a file", Kind::Read)},
        {"inside an app bundle",
         toolUse("Read", {{"file_path", "/opt/Tool.app/Contents/x"}}),
         {},
         call("Read", "Read a file", "Read a file", Kind::Read)},
        {"outside the folder", toolUse("Read", {{"file_path", "/tmp/Report.PDF"}}), root,
         call("Read", "Read Report.PDF", "Read Report.PDF", Kind::Read)},
        {"without a folder",
         toolUse("Read", {{"file_path", root + "/data/a.md"}}),
         {},
         call("Read", "Read a.md", "Read a.md", Kind::Read)},
        {"a path standardized", toolUse("Read", {{"file_path", root + "/engine/..//data/./b.md"}}), root,
         call("Read", "Read b.md", "Read b.md", Kind::Read)},
        {"a folder under home", toolUse("NotebookEdit", {{"notebook_path", home + "/V/data/n.ipynb"}}), "~/V",
         call("NotebookEdit", "NotebookEdit n.ipynb", "Edit n.ipynb", Kind::Edit)},
        {"a path key that is not a text",
         toolUse("Read", {{"file_path", 4}, {"path", "/tmp/z"}, {"pattern", "*.md"}}),
         {},
         call("Read", "Read *.md", "Read a file", Kind::Read)},
        {"a long label is cut, the sentence is not",
         toolUse("Write", {{"file_path", "/tmp/" + longName}}),
         {},
         call("Write", "Write " + longName.substr(0, 47) + "\xE2\x80\xA6", "Write " + longName, Kind::Edit)},
        {"Glob",
         toolUse("Glob", {{"pattern", "**/*.md"}}),
         {},
         call("Glob", "Look for files by name", "Look for files by name", Kind::Search)},
        {"a named skill",
         toolUse("Skill", {{"skill", "pdf"}, {"name", "other"}}),
         {},
         call("Skill", "Skill", "Use the pdf skill", Kind::Skill, "pdf")},
        {"a skill by its name",
         toolUse("Skill", {{"name", "docx"}}),
         {},
         call("Skill", "Skill", "Use the docx skill", Kind::Skill, "docx")},
        {"a skill without a name",
         toolUse("Skill", Json::object()),
         {},
         call("Skill", "Skill", "Use a skill", Kind::Skill)},
        {"a web search",
         toolUse("WebSearch", {{"query", "weather\nberlin "}}),
         {},
         call("WebSearch", "WebSearch weather berlin ", "Search the web: weather berlin", Kind::Web)},
        {"a web search without a query",
         toolUse("WebSearch", Json::object()),
         {},
         call("WebSearch", "WebSearch", "Search the web: ", Kind::Web)},
        {"a page fetched",
         toolUse("WebFetch", {{"url", "https://Docs.Example.com/a?b=1"}, {"prompt", "x"}}),
         {},
         call("WebFetch", "WebFetch", "Fetch docs.example.com", Kind::Web)},
        {"a fetch without a host",
         toolUse("WebFetch", {{"url", "not a url"}}),
         {},
         call("WebFetch", "WebFetch", "Fetch a page", Kind::Web)},
        {"a fetch with a url not a text",
         toolUse("WebFetch", {{"url", 3}}),
         {},
         call("WebFetch", "WebFetch", "Fetch a page", Kind::Web)},
        {"any other tool says its label",
         toolUse("mcp__files__list", {{"query", "q"}}),
         {},
         call("mcp__files__list", "mcp__files__list q", "mcp__files__list q", Kind::Other)},
        {"names compare exactly",
         toolUse("bash", Json::object()),
         {},
         call("bash", "bash", "bash", Kind::Other)},
    };
    for (const auto& c : cases) {
        // got is a changeable copy because fresh ids are rewritten in it before the comparison.
        Line got = VelmorChatStream::parse(c.line, c.root);
        if (auto* t = std::get_if<Line::Tools>(&got.value)) {
            for (auto& made : t->calls) {
                // Ids given in the rows, such as "t1" or "a", are not UUIDs and pass through
                // untouched, so a lost or altered id still fails the comparison.
                if (!isUuid(made.id)) continue;
                // A fresh id must be in upper case. This has to be checked before the next step
                // overwrites the id.
                EXPECT_EQ(made.id, QString::fromStdString(made.id).toUpper().toStdString()) << c.what;
                made.id = kFreshId;
            }
        }
        // EXPECT and not ASSERT, so one bad row does not hide those after it.
        EXPECT_EQ(got, c.parsed) << c.what;
    }
}

}  // namespace stream_lines
}  // namespace
}  // namespace velmor
