/*
 * Checks the argument lists and the settings JSON that are built for running Claude Code, in a
 * talking form and an acting form. Both commands begin with the same arguments and then differ in
 * tools, setting sources and folders. The command tests compare whole vectors, so order matters as
 * much as content. The settings tests mostly parse the JSON and look at the allow, deny and
 * sandbox lists made from the given folders.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "velmor_helper/claude/ClaudeCodeCommand.h"
#include "velmor_helper/claude/ClaudeCodeSettings.h"

using namespace velmor;
using Args = std::vector<std::string>;

namespace {

// Sets only the fields that each test needs; a test adds optional ones to see which arguments they
// bring.
ClaudeCodeCommand base() {
    ClaudeCodeCommand c;
    c.executable = "/bin/claude";
    c.settingsFile = "/run/s.json";
    c.mcpConfigFile = "/run/mcp.json";
    c.personaFile = "/dev/fd/3";
    return c;
}

const Args kHead{"/bin/claude",    "-p",          "--output-format",
                 "stream-json",    "--verbose",   "--include-partial-messages",
                 "--input-format", "stream-json", "--append-system-prompt-file",
                 "/dev/fd/3"};

// Takes the first list by value, so kHead itself is never changed.
Args plus(Args a, const Args& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

TEST(ClaudeCodeCommand, TalkingRunCutsToolsAndLoadsNoSettings) {
    auto c = base();
    EXPECT_EQ(c.talkingRun(), plus(kHead, {"--setting-sources", "", "--settings", "/run/s.json",
                                           "--strict-mcp-config", "--mcp-config=/run/mcp.json", "--tools="}));
    // 10 shared arguments and 7 of its own make 17.
    EXPECT_EQ(c.talkingRun().size(), 17u);

    c.handInFolder = "/h";
    c.webSearch = true;
    c.talkGuardPlugin = "/run/guard";
    c.pluginDirectory = "/ignored";  // acting-only fields stay out
    c.addedFolders = {"/ignored"};
    // The leading dash and the space are deliberate test input. Joined with "=" in one argument,
    // the value cannot be taken for an option of its own; the resume id below is handled the same
    // way.
    c.model = "-odd model";
    c.budgetUSD = 0.29;
    c.resumeID = "-x";
    // The hand-in folder brings both the Read tool and its --add-dir, while web search adds only
    // its tool name.
    EXPECT_EQ(
        c.talkingRun(),
        plus(kHead, {"--model=-odd model", "--max-budget-usd=0.29", "--resume=-x", "--setting-sources", "",
                     "--settings", "/run/s.json", "--strict-mcp-config", "--mcp-config=/run/mcp.json",
                     "--tools=Read,WebSearch", "--add-dir", "/h", "--plugin-dir", "/run/guard"}));
}

TEST(ClaudeCodeCommand, ActingSessionLoadsUserSettingsUnderThePromptTool) {
    auto c = base();
    c.promptTool = "mcp__velmor-ask__approve";
    c.pluginDirectory = "/run/guard";
    c.addedFolders = {"/a", "/b", "/c"};
    c.webSearch = true;  // talking-only fields stay out
    c.handInFolder = "/h";
    // Each added folder gets its own --add-dir, in the order given. The web search and hand-in
    // fields leave no trace in this list.
    EXPECT_EQ(c.actingSession(),
              plus(kHead, {"--setting-sources", "user", "--settings", "/run/s.json", "--strict-mcp-config",
                           "--mcp-config=/run/mcp.json", "--disallowedTools=SendMessage,ListAgents",
                           "--permission-prompt-tool", "mcp__velmor-ask__approve", "--plugin-dir",
                           "/run/guard", "--add-dir", "/a", "--add-dir", "/b", "--add-dir", "/c"}));
    // Trusting the project adds its project and local setting sources and drops
    // --strict-mcp-config. The cleared fields must take their option names away with them, leaving
    // no option without a value.
    c.projectTrusted = true;
    c.promptTool.reset();
    c.pluginDirectory.reset();
    c.addedFolders.clear();
    EXPECT_EQ(c.actingSession(),
              plus(kHead, {"--setting-sources", "user,project,local", "--settings", "/run/s.json",
                           "--mcp-config=/run/mcp.json", "--disallowedTools=SendMessage,ListAgents"}));
}

TEST(ClaudeCodeCommand, BudgetKeepsWholeCentsAndSessionIdsAreCanonicalUuids) {
    // Amounts are cut to whole cents, not rounded: 1.239 gives 1.23. 0.29 must not fall to 0.28,
    // although 0.29 * 100 comes out just under 29 in binary floating point. Results below one
    // cent, such as 0.005 or -3.0, are raised to 0.01.
    for (auto [budget, text] : {std::pair{0.29, "0.29"},
                                {1.239, "1.23"},
                                {0.0, "0.01"},
                                {-3.0, "0.01"},
                                {12.0, "12.00"},
                                {0.005, "0.01"}})
        EXPECT_EQ(ClaudeCodeCommand::budgetText(budget), text) << budget;
    EXPECT_TRUE(ClaudeCodeCommand::isSessionID("0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1"));
    EXPECT_TRUE(ClaudeCodeCommand::isSessionID("0F1E2D3C-4B5A-6978-8A9B-ACBDCEDFE0F1"));
    // The whole string must match: missing dashes, a space in front, the letter g, an underscore
    // for a dash and a trailing newline each make it fail.
    for (const char* bad : {"", "0f1e2d3c4b5a69788a9bacbdcedfe0f1", " 0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1",
                            "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0fg", "0f1e2d3c-4b5a-6978-8a9b_acbdcedfe0f1",
                            "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1\n"})
        EXPECT_FALSE(ClaudeCodeCommand::isSessionID(bad)) << bad;
}

TEST(ClaudeCodeSettings, TalkingRunMayUseOnlyItsDoorAndWhatItWasGiven) {
    // Compares the exact text, so key order counts too. The raw string needs its j delimiter
    // because the JSON itself contains a parenthesis followed by a quote. An absolute path gets a
    // second slash in front, so /home/a/x becomes //home/a/x.
    EXPECT_EQ(
        ClaudeCodeSettings::talking("/home/a/x", std::nullopt, false),
        R"j({"permissions":{"allow":["mcp__velmor-door"],"defaultMode":"dontAsk","deny":["Read(//home/a/x/**)"]}})j");
    // The space in the folder name goes into the rule as it is, without escaping.
    auto both = nlohmann::json::parse(ClaudeCodeSettings::talking("/w", "/home/a/hand in", true));
    EXPECT_EQ(both["permissions"]["allow"],
              nlohmann::json::array({"mcp__velmor-door", "WebSearch", "Read(//home/a/hand in/**)"}));
}

TEST(ClaudeCodeSettings, ActingRunClosesEveryHelperFolderOnceInBothLists) {
    Edges edges;
    std::string empty = ClaudeCodeSettings::acting(edges, {"/helper"});
    // Slashes must be written plainly, not as backslash and slash.
    EXPECT_EQ(empty.find("\\/"), std::string::npos);
    auto e = nlohmann::json::parse(empty);
    // Each closed folder gives two rules per list, one for the folder itself and one for what is
    // below it.
    EXPECT_EQ(e["permissions"]["deny"], nlohmann::json::array({"Read(//helper)", "Read(//helper/**)",
                                                               "Edit(//helper)", "Edit(//helper/**)"}));
    // With no edges given, the lists must still be there as empty arrays; a missing key would
    // compare as null and fail.
    EXPECT_EQ(e["sandbox"]["filesystem"]["allowWrite"], nlohmann::json::array());
    EXPECT_EQ(e["sandbox"]["network"]["allowedDomains"], nlohmann::json::array());
    EXPECT_EQ(e["sandbox"]["failIfUnavailable"], true);
    EXPECT_EQ(e["sandbox"]["enabled"], true);
    EXPECT_EQ(e["sandbox"]["autoAllowBashIfSandboxed"], false);
    EXPECT_EQ(e["disableAllHooks"], false);
    EXPECT_EQ(e["crossSessionInbound"], "refuse");
    EXPECT_EQ(e["showThinkingSummaries"], true);

    edges.writeRoots = {"/w", "/w"};
    // "/helper" is also passed as a helper folder and must appear only once; "rel" tests a path
    // without a leading slash.
    edges.denyRead = {"/secret", "/helper", "rel"};
    edges.denyWrite = {"/ro"};
    edges.networkAllow = {"example.org"};
    edges.commandsMayAskToLeaveSandbox = true;
    auto a = nlohmann::json::parse(ClaudeCodeSettings::acting(edges, {"/helper", "/helper2"}));
    // Write roots are passed through as given, with the repeated "/w" kept.
    EXPECT_EQ(a["sandbox"]["filesystem"]["allowWrite"], nlohmann::json::array({"/w", "/w"}));
    EXPECT_EQ(a["sandbox"]["filesystem"]["denyRead"],
              nlohmann::json::array({"/secret", "/helper", "rel", "/helper2"}));
    EXPECT_EQ(a["sandbox"]["filesystem"]["denyWrite"], nlohmann::json::array({"/ro", "/helper", "/helper2"}));
    EXPECT_EQ(a["sandbox"]["allowUnsandboxedCommands"], true);
    auto deny = a["permissions"]["deny"];
    // Four folders closed for reading and three for writing, two rules each, make 8 + 6 = 14. The
    // Read rules come first, so index 4 is the third folder, "rel", and index 8 is the first Edit
    // rule.
    ASSERT_EQ(deny.size(), 14u);
    // A relative path stays relative and gets no extra slash, unlike "/ro", which becomes "//ro".
    EXPECT_EQ(deny[4], "Read(rel)");
    EXPECT_EQ(deny[5], "Read(rel/**)");
    EXPECT_EQ(deny[8], "Edit(//ro)");
}
