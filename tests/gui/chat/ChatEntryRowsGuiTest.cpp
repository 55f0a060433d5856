// The recorded lines of a chat day: which row each gets, the one-line shortening and read-back
// sentences, the menu every row carries, and the parsed documents kept per line.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <fstream>

#include "Velmor/chat/VelmorSelectText.h"
#include "Velmor/chatview/VelmorEntryView.h"
#include "Velmor/chatview/VelmorThreadDocs.h"
#include "tests/app/chat/ChatFixture.h"

namespace velmor {
namespace {

namespace E = VelmorEntryView;

// An empty lane from velmor falls to Work, like "agent"; for the user, "ask" and "agent" share one
// row.
TEST(EntryRows, WhoAndLaneChooseTheRow) {
    const struct {
        const char *who, *lane;
        E::Kind kind;
    } cases[] = {
        {"velmor", "ask", E::Kind::Answer},      {"velmor", "agent", E::Kind::Work},
        {"velmor", "", E::Kind::Work},           {"user", "capture", E::Kind::Saved},
        {"user", "readback", E::Kind::ReadBack}, {"user", "ask", E::Kind::User},
        {"user", "agent", E::Kind::User},
    };
    for (const auto& c : cases) {
        VelmorEntry e;
        e.who = c.who, e.lane = c.lane;
        EXPECT_EQ(E::kind(e), c.kind) << c.who << "/" << c.lane;
    }
}

// `n` counts characters, not bytes, and the ellipsis is one of them: "abcdef" at 5 becomes four
// letters and the ellipsis, while "abcde" just fits and stays. The accented case at 6 keeps five
// characters, though they take more bytes. A \r\n pair and U+2028 each count as one line break and
// become one space.
TEST(EntryRows, ShortenPutsTheTextOnOneLine) {
    const struct {
        const char* text;
        std::size_t n;
        const char* out;
    } cases[] = {
        {"a\n\n b", 10, "a  b"},  // the empty line goes, the space that began the last line stays
        {"abcde", 5, "abcde"},
        {"abcdef", 5, "abcd\u2026"},
        {"one\r\ntwo\u2028three", 40, "one two three"},
        {"tab\tstays", 40, "tab\tstays"},
        {"\u00E9t\u00E9 \u00E0 la mer", 6, "\u00E9t\u00E9 \u00E0\u2026"},
    };
    for (const auto& c : cases) EXPECT_EQ(E::shorten(c.text, c.n), c.out) << c.text;
}

// A leading number, with a capital letter right after it if there is one, is named as the report;
// the rest follows with its hyphens as spaces, so "0042-fix-login" gives "report 0042, fix login".
// Without a leading number the word "report" is left out, and an empty name drops the whole "on"
// part.
TEST(EntryRows, ReadBackSentences) {
    const struct {
        const char *report, *out;
    } cases[] = {
        {"", "Your read-back: \u201Cgood\u201D"},
        {"0042-fix-login", "Your read-back on report 0042, fix login: \u201Cgood\u201D"},
        {"0042B", "Your read-back on report 0042B: \u201Cgood\u201D"},
        {"weekly-notes", "Your read-back on weekly notes: \u201Cgood\u201D"},
        {"0042b-x", "Your read-back on report 0042, b x: \u201Cgood\u201D"},  // only a capital letter counts
    };
    for (const auto& c : cases) EXPECT_EQ(E::readBackWords(c.report, "good"), c.out) << c.report;
    EXPECT_EQ(E::reportName("/life/reports/0042-x.MD"), "0042-x");
    EXPECT_EQ(E::reportName("notes"), "notes");
}

class EntryMenus : public ::testing::Test, protected test::ChatFixture {
protected:
    VelmorSelectText select;
    std::vector<std::string> copiedTexts;

    // Builds the row for `e` and returns its menu texts in order. The row built before is
    // destroyed here, so an action taken from it must not be used after this call.
    QStringList menu(const VelmorEntry& e) {
        E::Deps d;
        d.actions = {[this](const std::string& t) { copiedTexts.push_back(t); }, &select};
        d.thread = thread.get();
        d.agent = agent.get();
        row.reset(E::make(e, d));
        QStringList out;
        for (QAction* a : row->actions()) out << a->text();
        return out;
    }
    QAction* action(const QString& text) {
        for (QAction* a : row->actions())
            if (a->text() == text) return a;
        return nullptr;
    }
    // Declared last so that it is destroyed first: the row's actions refer to `select` and
    // `copiedTexts`, which must outlive it.
    std::unique_ptr<QWidget> row;
};

TEST_F(EntryMenus, EveryRowCopiesAndForgetsWhereItCan) {
    VelmorEntry user = test::line("m-1", "user", "hello");
    EXPECT_EQ(menu(user), (QStringList{"Copy", "Select text", "Forget"}));

    VelmorEntry handed = test::line("a-1", "velmor", "Done in the project.", "agent");
    handed.agentLine.reset();
    handed.agentFolder = home + "/garden";
    handed.agentSession = "0b1c2d3e-1111-2222-3333-444455556666";
    // Nothing to forget it by, but its Claude Code session can be opened.
    EXPECT_EQ(menu(handed), (QStringList{"Copy", "Select text", "Open in a terminal"}));

    // Still has the session id of `handed`, so the loss of "Open in a terminal" comes from the
    // folder, which is now a relative path. "Forget" appears because agentLine is set.
    VelmorEntry kept = handed;
    kept.agentLine = "kept-a-1";
    kept.agentFolder = "relative/garden";
    EXPECT_EQ(menu(kept), (QStringList{"Copy", "Select text", "Forget"}));
}

TEST_F(EntryMenus, ForgettingTheLineTheLayerShowsClosesItFirst) {
    VelmorEntry answer = test::line("m-2", "velmor", "An answer \u2014 with a dash.", "ask");
    menu(answer);
    action("Copy")->trigger();
    EXPECT_EQ(copiedTexts, std::vector<std::string>{answer.text});  // the stored words, dash and all
    action("Select text")->trigger();
    ASSERT_TRUE(select.shown());
    EXPECT_TRUE(select.shown()->formatted);
    action("Forget")->trigger();
    EXPECT_FALSE(select.shown());

    select.show({"other", "other words", false, false});
    menu(answer);
    action("Forget")->trigger();
    EXPECT_TRUE(select.shown());  // another line's layer stays
}

// One document is kept per id, and it is parsed again when the text or the folder differs from the
// last call. The six calls for m-1 parse four times: first text, new text, new folder, no folder.
TEST(ThreadDocs, ParsesEachLineOncePerTextAndFolder) {
    VelmorThreadDocs docs;
    docs.doc("m-1", "Some *words*", true, std::string("/a"));
    docs.doc("m-1", "Some *words*", true, std::string("/a"));
    EXPECT_EQ(docs.parses(), 1);
    docs.doc("m-1", "Other words", true, std::string("/a"));
    EXPECT_EQ(docs.parses(), 2);
    docs.doc("m-1", "Other words", true, std::string("/b"));  // the folder moved: links may differ
    EXPECT_EQ(docs.parses(), 3);
    docs.doc("m-1", "Other words", true, std::nullopt);
    docs.doc("m-1", "Other words", true, std::nullopt);
    EXPECT_EQ(docs.parses(), 4);

    // Past 400 documents the table starts again.
    for (int i = 0; i < 400; ++i) docs.doc("n-" + std::to_string(i), "x", false, std::nullopt);
    // m-1 counts once, since each new document replaced its old one: 1 + 400 = 401. The limit is
    // checked before a document is added, so the last of the 400 found 400 and cleared nothing;
    // n-new finds 401, the table is emptied and n-new alone is left.
    EXPECT_EQ(docs.size(), 401u);
    docs.doc("n-new", "x", false, std::nullopt);
    EXPECT_EQ(docs.size(), 1u);
}

TEST(ThreadDocs, CodeNamingAFileOfTheFolderLinks) {
    test::TempFolder dir{"velmor-docs"};
    std::filesystem::create_directories(dir.path() + "/notes");
    // The temporary stream closes at the end of the statement, so the file is written before the
    // linker looks for it. The folder has to exist first, as a stream creates none.
    std::ofstream(dir.path() + "/notes/plan.md") << "plan";
    auto link = VelmorThreadDocs::linker(dir.path());
    EXPECT_EQ(link("notes/plan.md"), std::optional<std::string>("notes/plan.md"));
    EXPECT_FALSE(link("notes/missing.md"));
    EXPECT_FALSE(link("notes"));  // a folder is no file
    EXPECT_FALSE(VelmorThreadDocs::linker(std::nullopt)("notes/plan.md"));
}

}  // namespace
}  // namespace velmor

#include <QToolButton>

namespace velmor {
namespace {

// A very long message (a pasted page) shows its start folded with "Show all", not as one bubble
// thousands of lines high; "Copy" and "Select text" still take every word.
TEST(EntryRows, AVeryLongMessageIsFoldedWithShowAll) {
    std::string pasted;
    for (int i = 0; pasted.size() < 100 * 1024; ++i)
        pasted += "Pasted line " + std::to_string(i) + " of a long log.\n";
    VelmorSelectText select;
    std::vector<std::string> copies;
    VelmorEntry e;
    e.id = "u-long";
    e.who = "user";
    e.lane = "ask";
    e.text = pasted;
    // Just the actions are given, no thread or agent. The row calls back into `copies` and
    // `select`, so both are declared before it and outlive it.
    std::unique_ptr<QWidget> row(E::make(
        e, {.actions = {.copy = [&](const std::string& t) { copies.push_back(t); }, .select = &select}}));
    row->resize(700, 400);
    row->show();
    QLabel* words = nullptr;
    for (auto* l : row->findChildren<QLabel*>())
        if (l->text().startsWith("Pasted line 0")) words = l;
    ASSERT_TRUE(words);
    EXPECT_LE(words->text().count('\n'), VelmorChatRows::kFoldLines);
    EXPECT_TRUE(words->text().endsWith(QStringLiteral("\u2026")));
    EXPECT_LT(words->sizeHint().height(), 1000);
    auto* more = row->findChild<QToolButton*>(QStringLiteral("showAll"));
    ASSERT_TRUE(more);
    EXPECT_EQ(more->text(), QStringLiteral("Show all"));
    more->click();
    EXPECT_EQ(words->text().toStdString(), pasted);
    EXPECT_EQ(more->text(), QStringLiteral("Show less"));
    more->click();
    EXPECT_TRUE(words->text().endsWith(QStringLiteral("\u2026")));

    // The label is folded again at this point, so a full copy shows that the actions take the
    // entry's text and not the words on screen.
    for (QAction* a : row->actions()) a->trigger();
    ASSERT_EQ(copies.size(), 1u);
    EXPECT_EQ(copies[0], pasted);
    ASSERT_TRUE(select.shown());
    EXPECT_EQ(select.shown()->text, pasted);

    // A short message has no fold.
    e.text = "short words";
    std::unique_ptr<QWidget> shortRow(E::make(e, {}));
    EXPECT_FALSE(shortRow->findChild<QToolButton*>(QStringLiteral("showAll")));
    EXPECT_EQ(VelmorChatRows::foldedStart("a\nb"), "a\nb");
    // A single line can be folded too, by its characters: 2,001 become the first 2,000 and the
    // ellipsis. Unlike in shorten(), the ellipsis comes on top of the limit.
    EXPECT_EQ(VelmorChatRows::foldedStart(std::string(2001, 'x')), std::string(2000, 'x') + "\u2026");
}

}  // namespace
}  // namespace velmor
