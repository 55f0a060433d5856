/*
 * Checks the sentences and buttons a permission card shows, which CardWords works out from a
 * CardFacts value through static functions. make() builds a card with fixed text, a test changes
 * the fields that steer the wording and reads the same card again. No state passes from one test
 * to the next. The expected strings are exact, so a change of wording in CardWords has to be made
 * here too.
 */
#include <gtest/gtest.h>

#include "Velmor/link/CardWords.h"

namespace velmor {
namespace {

// The detail set here is what the family is compared with in the first test, and the folder's last
// part, shop, is what the project note names.
CardFacts make(CardKind kind, std::vector<CardChoice> choices = {CardChoice::Once, CardChoice::No}) {
    CardFacts c;
    c.id = "c";
    c.folder = "/home/u/shop";
    c.kind = kind;
    c.tool = "Bash";
    c.detail = "npm publish";
    c.choices = std::move(choices);
    return c;
}

std::vector<std::string> titles(const CardFacts& c) {
    std::vector<std::string> out;
    for (const auto& b : CardWords::buttons(c)) out.push_back(b.title);
    return out;
}

TEST(CardWords, OutsideSandboxNamesTheCommandOnlyWhenTheFamilyIsTheWholeDetail) {
    auto c = make(CardKind::OutsideSandbox);
    // A family that is just the first word of the detail, npm against npm publish, would name less
    // than what runs, so the title stays general. The name appears when both strings are equal.
    c.family = "npm";
    EXPECT_EQ(CardWords::title(c), "Your AI wants to run a command outside Velmor's limits");
    c.family = "npm publish";
    EXPECT_EQ(CardWords::title(c), "Your AI wants to run npm publish outside Velmor's limits");
    c.family.reset();
    EXPECT_EQ(CardWords::title(c), "Your AI wants to run a command outside Velmor's limits");
}

TEST(CardWords, ExitThatRestartsTheSession) {
    auto c = make(CardKind::Exit, {CardChoice::Once, CardChoice::Project, CardChoice::No});
    c.restarts = true;
    c.host = "api.example.com";
    // The choices are given as Once, Project, No but the buttons come out as No, Project, Once:
    // the order belongs to CardWords, not to the list.
    EXPECT_EQ(titles(c),
              (std::vector<std::string>{"No", "Always for this project", "Allow for this session"}));
    EXPECT_TRUE(CardWords::buttons(c).back().primary);
    EXPECT_EQ(
        *CardWords::projectNote(c),
        "Allow for this session: your AI starts again with this place. Always: api.example.com is allowed in "
        "shop from now on.");
    c.choices = {CardChoice::Once, CardChoice::No};
    EXPECT_EQ(*CardWords::projectNote(c), "Allow for this session: your AI starts again with this place.");
    c.restarts = false;
    c.host.reset();
    EXPECT_EQ(CardWords::title(c), "Your AI wants to send something to a new place");
    EXPECT_FALSE(CardWords::projectNote(c));
    c.projectRefused = "This project cannot keep that choice.";
    EXPECT_EQ(CardWords::projectNote(c), c.projectRefused);
}

TEST(CardWords, IrreversibleMakesNoThePrimaryAndWarnsOnTheOthers) {
    // Four choices, with No twice and Project ahead of Once, must still give three buttons in the
    // fixed order. The size is asserted because the lines below index up to 2.
    auto c =
        make(CardKind::Irreversible, {CardChoice::Project, CardChoice::Once, CardChoice::No, CardChoice::No});
    auto buttons = CardWords::buttons(c);
    ASSERT_EQ(buttons.size(), 3u);
    EXPECT_EQ(buttons[0].title, "No");
    EXPECT_TRUE(buttons[0].primary);
    EXPECT_FALSE(buttons[0].quiet);
    EXPECT_TRUE(buttons[0].cancelKey);
    EXPECT_EQ(buttons[0].hint, "");
    for (int i : {1, 2}) {
        EXPECT_FALSE(buttons[i].primary);
        EXPECT_EQ(buttons[i].hint, "This cannot be undone.");
    }
    auto calm = CardWords::buttons(make(CardKind::SecondName));
    EXPECT_TRUE(calm[0].quiet);
    EXPECT_TRUE(calm[1].primary);
}

TEST(CardWords, HeldPushWordsFollowTheLastSend) {
    auto c = make(CardKind::HeldPush);
    EXPECT_EQ(titles(c), (std::vector<std::string>{"Do not send", "Send"}));
    EXPECT_EQ(CardWords::title(c), "Your AI pushed to another place. Send it?");
    // On a held push this field carries the outcome of the last send: once it is set, Send turns
    // into Try again and the text is shown as the note.
    c.projectRefused = "The remote refused the push.";
    EXPECT_EQ(titles(c), (std::vector<std::string>{"Do not send", "Try again"}));
    EXPECT_EQ(CardWords::projectNote(c), "The remote refused the push.");
    EXPECT_EQ(CardWords::detailLabel(c), "What would be sent");
}

TEST(CardWords, LabelsAndFolderNames) {
    auto own = make(CardKind::OwnQuestion);
    own.tool = "WebFetch";
    EXPECT_EQ(CardWords::detailLabel(own), "What it does");
    own.tool = "Bash";
    EXPECT_EQ(CardWords::detailLabel(own), "The command");
    auto root = make(CardKind::SecretFile);
    root.folder = "/";
    EXPECT_EQ(CardWords::folderName(root), "/");
    // A run in the scratch folder works in a sub-folder of its own; the card names the folder the
    // person knows. A project whose name only starts the same keeps its own name.
    const std::pair<std::string, std::string> folders[] = {
        {"/home/me/Velmor Scratch/home", "Velmor Scratch"},
        {"/home/me/Velmor Scratch/Background work/3f2a/copy", "Velmor Scratch"},
        {"/home/me/Velmor Scratch", "Velmor Scratch"},
        {"/home/me/Velmor Scratchpad", "Velmor Scratchpad"},
        {"/home/me/Code/app", "app"},
    };
    for (const auto& [folder, name] : folders) {
        root.folder = folder;
        EXPECT_EQ(CardWords::folderName(root), name) << folder;
    }
    EXPECT_TRUE(CardWords::isDanger(CardKind::SecretFile));
    EXPECT_FALSE(CardWords::isDanger(CardKind::Exit));
    EXPECT_EQ(CardWords::meaning(make(CardKind::Exit)),
              "This leaves this computer. Velmor has not seen this place in this project before.");
}

TEST(CardWords, LineCountAndHint) {
    // A line holds 60 characters: 60 give 1 line, 61 give 2, and 481, which is 8 times 60 plus 1,
    // give 9. A newline opens another line even with nothing after it, and empty text counts 1.
    // The last case is 62 bytes, but its final two are a combining accent on the last e, so 60
    // characters are seen and it stays at 1.
    std::string line60(60, 'x');
    std::string eight, nine;
    for (int i = 0; i < 8; ++i) eight += (i ? "\n" : "") + line60;
    nine = eight + "\n" + line60;
    struct Case {
        std::string detail;
        int lines;
    } cases[] = {{"", 1},
                 {eight, 8},
                 {nine, 9},
                 {eight + "\n", 9},
                 {std::string(481, 'x'), 9},
                 {std::string(61, 'x'), 2},
                 {"\n", 2},
                 {std::string(30, 'x') + std::string(30, 'e') + "\xCC\x81", 1}};
    for (const auto& c : cases) EXPECT_EQ(CardWords::lineCount(c.detail), c.lines) << c.detail;
    auto card = make(CardKind::Exit);
    card.detail = eight;
    EXPECT_FALSE(CardWords::lineHint(card));
    card.detail = nine;
    EXPECT_EQ(CardWords::lineHint(card), "9 lines: scroll to read all of it before you answer.");
}

}  // namespace
}  // namespace velmor
