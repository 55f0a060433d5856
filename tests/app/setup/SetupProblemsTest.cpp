// The open setup problems and the questions line.
#include <gtest/gtest.h>

#include "Velmor/setup/SetupProblems.h"

namespace velmor {
namespace {

using Fix = SetupProblems::Fix;
using Kind = VelmorHelperState::Kind;

// The baseline of the cases: these facts raise no line, as the "all settled" case checks, so a
// line that appears comes from the case's own change.
SetupProblems::Facts settled() {
    SetupProblems::Facts f;
    f.chatInstalled = true;
    f.helper.kind = Kind::Ready;
    f.finished = true;
    f.youDone = true;
    f.folderChosen = true;
    f.workComputerAnswered = true;
    return f;
}

// Keeps the order and any repeats, so comparing the result with want checks which line comes first
// as well as which lines are there.
std::vector<Fix> fixes(const std::vector<SetupProblems::Line>& lines) {
    std::vector<Fix> out;
    for (const auto& l : lines) out.push_back(l.fix);
    return out;
}

TEST(SetupProblems, LinesFollowTheirCauses) {
    struct Case {
        std::string name;
        std::function<void(SetupProblems::Facts&)> change;
        // Passed on to lines(). When true, the lines about tools, grants and open questions are
        // left out, but unread settings are still told.
        bool helperOnly;
        std::vector<Fix> want;
    } cases[] = {
        {"all settled", [](auto&) {}, false, {}},
        {"fresh computer", [](auto& f) { f = {}; }, false, {Fix::InstallHelper}},
        {"needs an update", [](auto& f) { f.helper.kind = Kind::NeedsUpdate; }, false, {Fix::InstallHelper}},
        {"Velmor removed under it, helper only",
         [](auto& f) {
             // The true in third place is what tells this from a plain update: NeedsUpdate alone
             // asks for InstallHelper, with it the fix is QuitVelmor. The lost grant adds nothing
             // in the helper-only view.
             f.helper = {Kind::NeedsUpdate, "Velmor moved since it was installed", true};
             f.grantNotKept = true;
         },
         true,
         {Fix::QuitVelmor}},
        {"Velmor removed with the helper's files gone",
         [](auto& f) {
             // Both facts would point to an install, yet the removed flag wins and the only fix is
             // to quit.
             f.chatInstalled = false;
             f.helper = {Kind::NotInstalled, {}, true};
         },
         false,
         {Fix::QuitVelmor}},
        {"installed per chat model, files gone",
         [](auto& f) { f.helper.kind = Kind::NotInstalled; },
         false,
         {}},
        {"grant not kept", [](auto& f) { f.grantNotKept = true; }, false, {Fix::ChooseFolder}},
        {"grant not kept in the demo",
         [](auto& f) {
             // Outside the demo a lost grant asks for a folder and open questions ask for answers;
             // in the demo both stay silent.
             f.grantNotKept = true;
             f.isDemo = true;
             f.youDone = false;
         },
         false,
         {}},
        {"work computer open",
         [](auto& f) { f.workComputerAnswered = false; },
         false,
         {Fix::AnswerQuestions}},
        {"every problem, helper only",
         [](auto& f) {
             // Four causes at once, but only the helper's own line is left in this view.
             f.chatInstalled = false;
             f.grantNotKept = true;
             f.youDone = false;
             f.missingTools = {"socat"};
         },
         true,
         {Fix::InstallHelper}},
        {"this system's needs",
         [](auto& f) {
             // Two missing tools share one line. The keyring line needs both keyRoute and a
             // keyring that does not answer, which is why the next case drops keyRoute and expects
             // nothing.
             f.missingTools = {"bubblewrap", "socat"};
             f.keyRoute = true;
             f.keyringAnswers = false;
             f.noticeServer = false;
         },
         false,
         {Fix::InstallTools, Fix::OpenKeyring, Fix::NoticeServer}},
        {"no keyring matters only for a key route", [](auto& f) { f.keyringAnswers = false; }, false, {}},
        {"settings unread come first, on every view",
         [](auto& f) {
             // Clearing the facts also undoes the settled helper, so the install line of a fresh
             // computer follows the settings line.
             f = {};
             f.settingsUnread = "Velmor could not read its settings: /x/Velmor.conf is a folder.";
         },
         true,
         {Fix::StartFromDefaults, Fix::InstallHelper}},
        {"settings unread on a settled computer",
         [](auto& f) { f.settingsUnread = "Velmor could not read its settings."; },
         false,
         {Fix::StartFromDefaults}},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, so no change leaks into the next row.
        auto f = settled();
        c.change(f);
        EXPECT_EQ(fixes(SetupProblems::lines(f, c.helperOnly)), c.want) << c.name;
    }
    // Removed, the line says so and offers to quit, not to update.
    auto f = settled();
    f.helper = {Kind::NeedsUpdate, "its sweep cannot run", true};
    const auto lines = SetupProblems::lines(f, true);
    // Stops the test here if the count is off, since the next lines index the first entry.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].text.starts_with("Velmor was uninstalled. ")) << lines[0].text;
    EXPECT_EQ(lines[0].action, "Quit Velmor");
}

TEST(SetupProblems, HelperLinesCarryTheirTexts) {
    auto f = settled();
    f.chatInstalled = false;
    auto lines = SetupProblems::lines(f, false);
    // The index is checked by at(), so an empty list throws and fails the test instead of reading
    // past the end.
    EXPECT_EQ(lines.at(0).action, "Install the Helper…");
    EXPECT_EQ(lines.at(0).shortAction, "Install…");
    f.chatInstalled = true;
    f.helper.kind = Kind::NeedsUpdate;
    // A given helperLine is shown word for word; once it is reset below, a stock sentence takes
    // its place.
    f.helperLine =
        "The helper needs updating first: it is version 3, this Velmor needs 4. Click Update the Helper.";
    lines = SetupProblems::lines(f, false);
    EXPECT_EQ(lines.at(0).text, *f.helperLine);
    EXPECT_EQ(lines.at(0).shortAction, "Update…");
    f.helperLine.reset();
    EXPECT_EQ(SetupProblems::lines(f, false).at(0).text, "Velmor's helper needs updating.");
    // The helper still needs its update and keeps index 0, so the tools line is at index 1. The
    // names are joined with spaces in the order given.
    f.missingTools = {"bubblewrap", "socat"};
    EXPECT_NE(SetupProblems::lines(f, false).at(1).text.find("sudo apt install bubblewrap socat"),
              std::string::npos);
}

TEST(SetupProblems, TheQuestionsLineNamesWhatIsOpen) {
    struct Case {
        bool youDone, answered;
        // The start of the expected text, or empty when no line should come at all.
        std::optional<std::string> start;
    } cases[] = {
        {true, true, std::nullopt},
        {true, false, "One question is still open"},
        {false, true, "The questions about you were skipped"},
        {false, false, "Two questions from Getting started"},
    };
    for (const auto& c : cases) {
        auto f = settled();
        f.youDone = c.youDone;
        f.workComputerAnswered = c.answered;
        auto line = SetupProblems::questionsLine(f);
        // Once both sides agree, a line that is there means c.start holds a value, so it can be
        // read below.
        ASSERT_EQ(line.has_value(), c.start.has_value());
        if (line) {
            EXPECT_EQ(line->rfind(*c.start, 0), 0u) << *line;
        }
        // Before setup is finished the same open questions raise no line, in all four rows.
        f.finished = false;
        EXPECT_FALSE(SetupProblems::questionsLine(f));
    }
}

}  // namespace
}  // namespace velmor
