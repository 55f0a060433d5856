// The runner's output lines read one at a time: runner status lines, Claude Code's stream-json
// lines, and how tool calls are labelled and put in words with paths shown against the folder.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "Velmor/chat/VelmorChatStream.h"

namespace velmor {
namespace {

namespace L = VelmorChatLine;
using VelmorChatStream::parse;

// Most tests need no root folder, so it defaults to none; paths are then shown without reference
// to a folder.
L::Any p(const std::string& line, std::optional<std::string> root = std::nullopt) {
    return parse(line, root);
}

TEST(ChatStream, RunnerLinesAndPlainText) {
    // A runner line is trimmed, then split into a word and the remaining text: "VERSION   12"
    // gives "VERSION" and "12". The space after the colon is part of the prefix, so
    // "velmor-runner:VERSION 12" does not count. Anything else that is not a JSON object with a
    // known type comes back as Ignored, including 200 opening brackets, so a stray line cannot
    // stop the reading.
    struct Case {
        std::string line;
        L::Any result;
    } cases[] = {
        {"  velmor-runner: VERSION   12  \n", L::Runner{"VERSION", "12"}},
        {"velmor-runner: AUTH", L::Runner{"AUTH", ""}},
        {"velmor-runner: REFUSED not signed in", L::Runner{"REFUSED", "not signed in"}},
        {"velmor-runner:VERSION 12", L::Ignored{}},
        {"hello there", L::Ignored{}},
        {"", L::Ignored{}},
        {"{not json", L::Ignored{}},
        {"[1,2]", L::Ignored{}},
        {R"({"type":3})", L::Ignored{}},
        {R"({"no":"type"})", L::Ignored{}},
        {R"({"type":"mystery"})", L::Ignored{}},
        {std::string(200, '['), L::Ignored{}},
    };
    for (const auto& c : cases) EXPECT_EQ(p(c.line), c.result) << c.line;
}

TEST(ChatStream, StreamJsonLines) {
    // Text is taken from the text deltas, so the same words in a whole assistant message are
    // ignored and do not appear twice. An event with a parent_tool_use_id is ignored too, but a
    // null there counts as absent.
    struct Case {
        // Missing fields are handled by how much they matter. A tool start without a name is
        // called "tool", but one without an id is ignored. A tool result without an id is skipped
        // while its neighbours are kept.
        nlohmann::json line;
        // Values of the wrong type fall back instead of failing the line: is_error "yes" reads as
        // false, and a duration of 12.5 is left unset because it is not whole. An init line with
        // no key source reports "?".
        L::Any result;
    } cases[] = {
        {{{"type", "system"},
          {"subtype", "init"},
          {"session_id", "s1"},
          {"apiKeySource", "none"},
          {"model", "m"}},
         L::Started{"s1", "none", "m"}},
        {{{"type", "system"}, {"subtype", "init"}}, L::Started{"", "?", ""}},
        {{{"type", "system"}, {"subtype", "hook"}}, L::Ignored{}},
        {{{"type", "stream_event"},
          {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "Hi"}}}}}},
         L::Text{"Hi"}},
        {{{"type", "stream_event"},
          {"parent_tool_use_id", "t"},
          {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "Hi"}}}}}},
         L::Ignored{}},
        {{{"type", "stream_event"},
          {"parent_tool_use_id", nullptr},
          {"event", {{"type", "content_block_delta"}, {"delta", {{"type", "text_delta"}, {"text", "Hi"}}}}}},
         L::Text{"Hi"}},
        {{{"type", "stream_event"},
          {"event",
           {{"type", "content_block_delta"}, {"delta", {{"type", "thinking_delta"}, {"thinking", "h"}}}}}},
         L::Ignored{}},
        {{{"type", "stream_event"},
          {"event", {{"type", "content_block_start"}, {"content_block", {{"type", "text"}}}}}},
         L::TextBlock{}},
        {{{"type", "stream_event"},
          {"event",
           {{"type", "content_block_start"}, {"content_block", {{"type", "tool_use"}, {"id", "t1"}}}}}},
         L::ToolStart{"t1", "tool"}},
        {{{"type", "stream_event"},
          {"event",
           {{"type", "content_block_start"}, {"content_block", {{"type", "tool_use"}, {"name", "Bash"}}}}}},
         L::Ignored{}},
        {{{"type", "stream_event"}, {"event", "x"}}, L::Ignored{}},
        {{{"type", "assistant"}, {"message", {{"content", {{{"type", "text"}, {"text", "hi"}}}}}}},
         L::Ignored{}},
        {{{"type", "assistant"}, {"message", {{"content", {"text"}}}}}, L::Ignored{}},
        {{{"type", "user"},
          {"message",
           {{"content",
             {{{"type", "tool_result"}, {"tool_use_id", "a"}, {"is_error", true}},
              {{"type", "tool_result"}},
              {{"type", "tool_result"}, {"tool_use_id", "b"}, {"is_error", "yes"}}}}}}},
         L::ToolResults{{{"a", true}, {"b", false}}}},
        {{{"type", "user"}, {"message", {{"content", {{{"type", "text"}}}}}}}, L::Ignored{}},
        {{{"type", "result"},
          {"session_id", "s"},
          {"result", "done"},
          {"duration_ms", 1200},
          {"is_error", false}},
         L::Result{"s", "done", 1200, false}},
        {{{"type", "result"}, {"duration_ms", 12.5}, {"is_error", true}},
         L::Result{std::nullopt, "", std::nullopt, true}},
    };
    // Each value is dumped first, so the test goes through the same text parsing as a real line.
    for (const auto& c : cases) EXPECT_EQ(p(c.line.dump()), c.result) << c.line.dump();
}

TEST(ChatStream, AssistantToolCallsInItemOrder) {
    // The text item yields no call, so two calls come from three items. The Skill call has no id
    // of its own.
    nlohmann::json line = {{"type", "assistant"},
                           {"message",
                            {{"content",
                              {{{"type", "text"}, {"text", "Let me look."}},
                               {{"type", "tool_use"},
                                {"id", "t1"},
                                {"name", "Read"},
                                {"input", {{"file_path", "/r/data/notes/a.md"}}}},
                               {{"type", "tool_use"}, {"name", "Skill"}, {"input", {{"skill", "pdf"}}}}}}}}};
    // With "/r" as root, the file under /r/data is shown as notes/a.md, without the root or the
    // data folder.
    auto r = p(line.dump(), "/r");
    auto* tools = std::get_if<L::Tools>(&r);
    ASSERT_TRUE(tools);
    ASSERT_EQ(tools->calls.size(), 2u);
    // The label and the step sentence happen to be equal for this tool; they are separate fields
    // and differ for others, as the next test shows.
    EXPECT_EQ(tools->calls[0], (VelmorToolCall{"t1", "Read", "Read notes/a.md", "Read notes/a.md",
                                               VelmorToolKind::Read, std::nullopt}));
    const auto& skill = tools->calls[1];
    EXPECT_EQ(skill.id.size(), 36u);  // a fresh id when the stream gave none
    EXPECT_EQ(skill.skill, "pdf");
    EXPECT_EQ(skill.text, "Use the pdf skill");
    EXPECT_EQ(skill.kind, VelmorToolKind::Skill);
}

TEST(ChatStream, LabelsAndStepSentences) {
    using nlohmann::json;
    // Seventy characters is longer than both limits, so the cut shows in the label and in the
    // sentence.
    const std::string seventy(70, 'x');
    // A label's detail is cut to 48 characters and a Task sentence to 64, the ellipsis included,
    // hence 47 and 63 times "x". A value of the wrong type is passed over: with file_path 3 the
    // label takes the pattern instead. A description of blanks still counts as present and wins
    // over the query. Line breaks become spaces, and a fetched page is named by its host alone.
    struct Case {
        const char* tool;
        json input;
        std::string label, text;
    } cases[] = {
        {"Bash", {{"description", "List files"}}, "Run a command", "Run a command"},
        {"Grep", {{"pattern", "x"}}, "Search inside your files", "Search inside your files"},
        {"Glob", {{"pattern", "*.md"}}, "Look for files by name", "Look for files by name"},
        {"Read", json::object(), "Read", "Read a file"},
        {"Read", {{"file_path", 3}, {"pattern", "p"}}, "Read p", "Read a file"},
        {"Edit", {{"file_path", "/elsewhere/x.txt"}}, "Edit x.txt", "Edit x.txt"},
        {"Write", {{"path", "/elsewhere/y.txt"}}, "Write y.txt", "Write y.txt"},
        {"Task",
         {{"description", seventy}},
         "Task " + std::string(47, 'x') + "…",
         std::string(63, 'x') + "…"},
        {"Task", {{"description", "  \t "}, {"query", "q"}}, "Task   \t ", "Task   \t "},
        {"WebSearch",
         {{"query", "weather\nberlin"}},
         "WebSearch weather berlin",
         "Search the web: weather berlin"},
        {"WebSearch", json::object(), "WebSearch", "Search the web: "},
        {"WebFetch", {{"url", "https://example.org/a"}}, "WebFetch", "Fetch example.org"},
        {"WebFetch", {{"url", "not a url"}}, "WebFetch", "Fetch a page"},
        {"Skill", json::object(), "Skill", "Use a skill"},
        {"Skill", {{"name", "docx"}}, "Skill", "Use the docx skill"},
    };
    for (const auto& c : cases) {
        // No root is given, so a path outside any known folder shrinks to its last part, such as
        // x.txt.
        EXPECT_EQ(VelmorChatStream::label(c.tool, c.input, std::nullopt), c.label)
            << c.tool << c.input.dump();
        EXPECT_EQ(VelmorChatStream::stepText(c.tool, c.input, std::nullopt), c.text)
            << c.tool << c.input.dump();
    }
}

TEST(ChatStream, PathsShownAgainstTheFolder) {
    // Both paths are cleaned of "." and ".." and double slashes and compared without regard to
    // case, while the result keeps the path's own spelling. Under the root's data folder the rest
    // of the path is shown, but elsewhere under the root it becomes "a file". The match is by
    // whole folder names: /home/me/vault is not inside /home/me/v. CLAUDE.md is not named even
    // inside data.
    struct Case {
        std::string path;
        std::optional<std::string> root;
        std::string shown;
    } cases[] = {
        {"/Home/Me/V/data/Notes/A.md", "/home/me/v", "Notes/A.md"},
        {"/home/me/v/./data//notes/../b.md", "/home/me/v/", "b.md"},
        {"/home/me/v/engine/x.py", "/home/me/v", "a file"},
        {"/home/me/v", "/home/me/v", "a file"},
        {"/home/me/v/data/deep/CLAUDE.md", "/home/me/v", "a file"},
        {"/tmp/Guide.MD", std::nullopt, "a file"},
        {"/Applications/X.app/Contents/y", std::nullopt, "a file"},
        {"/home/other/report.txt", "/home/me/v", "report.txt"},
        {"/home/me/vault/x.txt", "/home/me/v", "x.txt"},
        {"/a/b/../C.txt", std::nullopt, "C.txt"},
    };
    for (const auto& c : cases) EXPECT_EQ(VelmorChatStream::shown(c.path, c.root), c.shown) << c.path;
}

}  // namespace
}  // namespace velmor
