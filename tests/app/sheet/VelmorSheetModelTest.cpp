/*
 * Drives the sheet's model and the parts around it: history, loading and its problem lines, links,
 * the editor, page visits and keyboard shortcuts. A move changes the history and then loads its
 * entry into shown(), whose token goes up with each publish. While the sheet is off screen, a load
 * is published before the call returns, so most tests read shown() straight away. On screen, a
 * move to another entry is published on a later turn of the event loop and has to be waited for.
 * The files are real ones in the fixture's folders, while the editor, clipboard and log are lists
 * kept by the fixture.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "SheetFixture.h"
#include "Velmor/sheet/SheetFileRead.h"
#include "Velmor/sheet/VelmorSheet.h"
#include "Velmor/sheet/VelmorSheetKeys.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using test::SheetFixture;
namespace fs = std::filesystem;

// A location with a page and nothing else, for comparing with entries made by show().
VelmorLocation at(VelmorPage page) {
    return VelmorLocation{page, std::nullopt, std::nullopt, std::nullopt};
}

std::vector<VelmorPage> pagesOf(const VelmorSheetModel& m) {
    std::vector<VelmorPage> out;
    for (const auto& l : m.history()) out.push_back(l.page);
    return out;
}

TEST(VelmorSheetModel, HistoryPushesTrimsAndMoves) {
    SheetFixture f;
    VelmorSheetModel& m = *f.model;
    QSignalSpy shown(&m, &VelmorSheetModel::shownChanged);
    // With no history yet, moving either way must be a quiet no-op, without a signal.
    m.back();
    m.forward();
    EXPECT_EQ(shown.count(), 0);

    m.start();
    EXPECT_EQ(m.current(), at(VelmorPage::Today));
    // Neither a second start nor showing the page already shown may push an entry, so the history
    // stays at one.
    m.start();
    m.show(VelmorPage::Today);
    EXPECT_EQ(m.history().size(), 1u);

    m.show(VelmorPage::Sessions);
    m.open(VelmorDocRef{std::nullopt, "reports/a.md"});
    // Offsets are keyed by position in the history: 1 is Sessions, 2 is the report. Going back to
    // 1 and pushing Needs reuses position 2, so the 80 saved for the report must go, or Needs
    // would open scrolled to it. The 50 for Sessions stays.
    m.offsets()[1] = 50;
    m.offsets()[2] = 80;
    m.back();
    EXPECT_EQ(m.index(), 1);
    EXPECT_TRUE(m.canGoForward());
    // A push from the middle drops the later entries and their offsets, and the new position's.
    m.show(VelmorPage::Needs);
    EXPECT_EQ(pagesOf(m), (std::vector{VelmorPage::Today, VelmorPage::Sessions, VelmorPage::Needs}));
    EXPECT_EQ(m.offsets().count(1), 1u);
    EXPECT_EQ(m.offsets().count(2), 0u);
    EXPECT_FALSE(m.canGoForward());
    EXPECT_EQ(m.shown().from, at(VelmorPage::Sessions));
    // One signal for one token step: a caller can tell a new publish by the token alone.
    EXPECT_EQ(m.shown().token, shown.count());
}

TEST(VelmorSheetModel, OpenChoosesPageAndReplacesSameDocument) {
    SheetFixture f;
    f.write(f.data + "/decisions/d.md", "# One\n\ntwo\n\nthree\n");
    VelmorSheetModel& m = *f.model;
    m.open(VelmorDocRef{std::nullopt, "decisions/d.md"});
    EXPECT_EQ(m.current()->page, VelmorPage::Decisions);
    // The same path in a repo goes to Files: only the data folder's own decisions belong to the
    // Decisions page.
    m.open(VelmorDocRef{"app", "decisions/d.md"});
    EXPECT_EQ(m.current()->page, VelmorPage::Files);
    m.open(VelmorDocRef{std::nullopt, "reports/r.md"});
    EXPECT_EQ(m.current()->page, VelmorPage::Files);

    m.open(VelmorDocRef{std::nullopt, "decisions/d.md"}, 3, VelmorPage::Decisions);
    const std::size_t length = m.history().size();
    EXPECT_EQ(m.shown().scrollTarget, 1);
    EXPECT_EQ(m.highlight(), 1);
    // The same document on the same page: only the line changes, in place.
    m.setOnScreen(true);
    // Even with the sheet on screen this is readable at once, because a change of line within the
    // shown document does not wait for a page motion.
    m.open(VelmorDocRef{std::nullopt, "decisions/d.md"}, 5, VelmorPage::Decisions);
    EXPECT_EQ(m.history().size(), length);
    EXPECT_EQ(m.shown().scrollTarget, 2);
    EXPECT_EQ(m.current()->line, 5);
    // On another page it is a new entry.
    m.open(VelmorDocRef{std::nullopt, "decisions/d.md"}, std::nullopt, VelmorPage::Needs);
    EXPECT_EQ(m.history().size(), length + 1);
    // Going back clears the line: no second scroll or flash.
    m.setOnScreen(false);
    m.back();
    EXPECT_EQ(m.current()->line, std::nullopt);
    EXPECT_EQ(m.shown().scrollTarget, std::nullopt);
    EXPECT_EQ(m.highlight(), std::nullopt);
}

TEST(VelmorSheetModel, ShowPagesLeavesChat) {
    SheetFixture f;
    VelmorSheetModel& m = *f.model;
    m.show(VelmorPage::Chat);
    // With nothing but Chat in the history there is no page to return to, so Today is pushed.
    m.showPages();
    EXPECT_EQ(pagesOf(m), (std::vector{VelmorPage::Chat, VelmorPage::Today}));

    SheetFixture g;
    g.write(g.data + "/notes/n.md", "a\n\nb\n");
    g.model->open(VelmorDocRef{std::nullopt, "notes/n.md"}, 3, VelmorPage::Files);
    g.model->show(VelmorPage::Chat);
    // Here an earlier page exists. Its location is pushed again as a third entry instead of moving
    // back, and it keeps its document and line.
    g.model->showPages();
    ASSERT_EQ(g.model->history().size(), 3u);
    EXPECT_EQ(g.model->current(), g.model->history()[0]);
    EXPECT_EQ(g.model->current()->line, 3);
}

TEST(VelmorSheetModel, ProblemLines) {
    SheetFixture f;
    f.write(f.data + "/ok.md", "fine");
    // The Markdown ending is accepted in any letter case, and the hidden-name rule below holds for
    // capitals too.
    f.write(f.data + "/notes.MD", "upper");
    f.write(f.data + "/.ENV.md", "secret");
    f.write(f.base + "/outside.md", "outside");
    fs::create_symlink(f.base + "/outside.md", f.data + "/out.md");
    f.write(f.data + "/.env.local", "secret");
    // The link's own name is fine and its target lies inside the folder, but the target is a
    // hidden file. The check must therefore look at where a link leads, not just at its name.
    fs::create_symlink(f.data + "/.env.local", f.data + "/env-link.md");
    // One byte over the limit, the smallest size that has to be refused.
    f.write(f.data + "/big.md", std::string(kSheetDocumentLimit + 1, 'x'));
    // The length is given because the text holds a zero byte: without it the string would end
    // there, after two bytes.
    f.write(f.data + "/binary.md", std::string("\xff\xfe\x00", 3));
    VelmorSheetModel& m = *f.model;
    struct Case {
        VelmorDocRef ref;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {{std::nullopt, "ok.md"}, std::nullopt},
        {{std::nullopt, "notes.MD"}, std::nullopt},
        {{std::nullopt, ".ENV.md"}, "Cannot read .ENV.md"},
        {{std::nullopt, "out.md"}, "Cannot read out.md"},
        {{std::nullopt, "env-link.md"}, "Cannot read env-link.md"},
        {{std::nullopt, "missing.md"}, "Cannot read missing.md"},
        {{std::nullopt, "binary.md"}, "Cannot read binary.md"},
        {{std::nullopt, "big.md"}, "Too large to show here: big.md. Open it in your editor."},
        {{"app", "gone.md"}, "Cannot read app \u00b7 gone.md"},
        {{"nope", "a.md"}, "nope is not in the folders Velmor sees. Add its folder on the Folders page."},
    };
    for (const Case& c : cases) {
        m.open(c.ref);
        EXPECT_EQ(m.shown().problem, c.problem) << c.ref.path;
        // A load gives either a document or a problem line, never both and never neither.
        EXPECT_EQ(m.shown().doc.has_value(), !c.problem) << c.ref.path;
    }
    // The log names the page and the outcome, but not the document or repo that was asked for.
    EXPECT_EQ(f.logs.back(), "Velmor sheet files (not shown)");

    // With a known folder that still lacks access, an unknown repo gets another answer: the place
    // is handed on in allow, so the sheet can offer to grant it.
    f.ungranted = VelmorPlaces::Place{"~/code", VelmorPlaces::Kind::Folder, f.base + "/code", true, false};
    m.open(VelmorDocRef{"nope", "b.md"});
    EXPECT_EQ(m.shown().problem, "Velmor can't see nope yet.");
    EXPECT_EQ(m.shown().allow, f.ungranted);

    f.dataRoot.reset();
    // A missing Velmor folder is reported before the repo is looked at, so even a reference into
    // "app" gets this line.
    m.open(VelmorDocRef{"app", "c.md"});
    EXPECT_EQ(m.shown().problem, "Velmor has no folder yet: choose it from Velmor's menu.");
    // The override stands in for the missing data root, and documents load again.
    m.velmorRootOverride = f.data;
    m.open(VelmorDocRef{std::nullopt, "ok.md"});
    EXPECT_TRUE(m.shown().doc);
}

TEST(VelmorSheetModel, ToastAndFlashEndOnTheirOwn) {
    SheetFixture f;
    f.write(f.data + "/a.md", "one\n\ntwo\n");
    VelmorSheetModel& m = *f.model;
    m.showToast("first");
    // The second toast replaces the first at once, with no queue.
    m.showToast("second");
    EXPECT_EQ(m.toast(), "second");
    VELMOR_WAIT_EQ(m.toast().has_value(), false, 2000);

    m.open(VelmorDocRef{std::nullopt, "a.md"}, 3);
    EXPECT_EQ(m.highlight(), 1);
    m.show(VelmorPage::Today);  // the next load drops the flash at once
    EXPECT_EQ(m.highlight(), std::nullopt);
    m.open(VelmorDocRef{std::nullopt, "a.md"}, 1);
    EXPECT_EQ(m.highlight(), 0);
    VELMOR_WAIT_EQ(m.highlight().has_value(), false, 2000);
}

TEST(VelmorSheetModel, AnimatedLoadsPublishOnTheNextTurn) {
    SheetFixture f;
    VelmorSheetModel& m = *f.model;
    m.setOnScreen(true);
    m.show(VelmorPage::Files);
    // The move is booked but not yet published, while the direction is already set, so the view
    // knows which way to move before the new page arrives.
    EXPECT_EQ(m.shown().location, std::nullopt);
    EXPECT_EQ(m.direction(), 1.0);
    VELMOR_WAIT_EQ(m.shown().location, std::optional(at(VelmorPage::Files)), 5000);
    // The second move comes before the first is published, so the direction must be that of the
    // last one, back.
    m.show(VelmorPage::Ideas);
    m.back();
    EXPECT_EQ(m.direction(), -1.0);
    VELMOR_WAIT_EQ(m.shown().location, std::optional(at(VelmorPage::Files)), 5000);
    // A load with direction 0 is a reload in place: it leaves the last direction as it was and is
    // published without waiting.
    m.load(0);
    EXPECT_EQ(m.direction(), -1.0);
    EXPECT_EQ(m.shown().location, std::optional(at(VelmorPage::Files)));
}

TEST(VelmorSheetModel, FollowingLinks) {
    SheetFixture f;
    f.write(f.data + "/notes/a.md", "a");
    f.write(f.data + "/notes/b.md", "b");
    f.write(f.data + "/notes/pic.png", "p");
    f.write(f.data + "/top.md", "t");
    VelmorSheetModel& m = *f.model;
    const VelmorDocRef from{std::nullopt, "notes/a.md"};
    m.open(from);

    // A link is resolved against the folder of the document it stands in, and the part after "#"
    // is dropped before the file is looked up.
    m.follow("b.md#part", from, VelmorPage::Files);
    EXPECT_EQ(m.current()->doc, (VelmorDocRef{std::nullopt, "notes/b.md"}));
    // The page passed in is where the link was clicked, and the new entry stays on it instead of
    // moving to Files.
    m.follow("../top.md", from, VelmorPage::Needs);
    EXPECT_EQ(m.current()->doc, (VelmorDocRef{std::nullopt, "top.md"}));
    EXPECT_EQ(m.current()->page, VelmorPage::Needs);

    // None of the links below may add an entry: each one ends in a toast only.
    const std::size_t length = m.history().size();
    m.follow("pic.png", from, VelmorPage::Files);
    EXPECT_EQ(m.toast(), "Only markdown opens here: notes/pic.png");
    m.follow("https://example.com/x", from, VelmorPage::Files);
    EXPECT_EQ(m.toast(), "Link copied: https://example.com/x");
    EXPECT_EQ(f.copied, std::vector<std::string>{"https://example.com/x"});
    // From notes/, the first ".." reaches the data folder and the second leaves it. The toast
    // quotes the link as written, as it has no path inside the folder.
    m.follow("../../etc/passwd", from, VelmorPage::Files);
    EXPECT_EQ(m.toast(), "Not in your Velmor folder: ../../etc/passwd");
    m.follow("/etc/hosts", VelmorDocRef{"app", "README.md"}, VelmorPage::Files);
    EXPECT_EQ(m.toast(), "Not in app: /etc/hosts");
    // This one stays inside the data folder but passes through a hidden part, and gets the same
    // refusal as a link that leaves it.
    m.follow("../.git/config", from, VelmorPage::Files);
    EXPECT_EQ(m.toast(), "Not in your Velmor folder: ../.git/config");
    EXPECT_EQ(m.history().size(), length);
}

TEST(VelmorSheetModel, OpenInEditorOpensOnlyMarkdownInItsFolder) {
    SheetFixture f;
    f.write(f.data + "/a.md", "a");
    VelmorSheetModel& m = *f.model;
    // With no document open there is nothing to hand over. The list checked below would show a
    // stray call.
    m.openInEditor();
    m.open(VelmorDocRef{std::nullopt, "a.md"});
    m.openInEditor();
    EXPECT_EQ(f.opened, std::vector<std::string>{f.data + "/a.md"});
    // The sheet still shows the document, but its file is gone. The file is checked again at each
    // request, not trusted from the last load.
    fs::remove(f.data + "/a.md");
    m.openInEditor();
    EXPECT_EQ(f.opened.size(), 1u);
    EXPECT_EQ(f.logs.back(),
              "Velmor sheet: Open refused, the file is no longer a Markdown file in its folder");

    // A desktop with no app for Markdown: the sheet says so, when the desktop's answer comes,
    // instead of doing nothing.
    f.write(f.data + "/b.md", "b");
    m.open(VelmorDocRef{std::nullopt, "b.md"});
    EXPECT_FALSE(m.toast());
    f.appTakesFiles = false;
    // True means the request was handed to the desktop, not that an app took it. The refusal
    // arrives later through the callback, and only then does the toast appear.
    EXPECT_TRUE(m.openInEditor());
    EXPECT_FALSE(m.toast());
    ASSERT_EQ(f.refusals.size(), 1u);
    f.refusals[0]();
    EXPECT_EQ(m.toast(), VelmorSheetModel::kNoEditor);
}

// A document swapped again and again for a link to a file outside its folder while the sheet
// reloads: what lies outside is never read.
TEST(VelmorSheetModel, SwappedLinkNeverReadsOutside) {
    SheetFixture f;
    f.write(f.base + "/secret.md", "OUTSIDE");
    f.write(f.data + "/inside.md", "INSIDE");
    VelmorSheetModel& m = *f.model;
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        const std::string doc = f.data + "/doc.md";
        const std::string tmp = f.data + "/doc.tmp";
        for (int i = 0; !stop; ++i) {
            std::error_code ec;
            fs::remove(tmp, ec);
            // Even rounds point inside and odd ones outside. The link is made under another name
            // and renamed over doc.md, so a reader meets the old link or the new one and no gap
            // between them. The error code forms matter as well: an exception leaving this thread
            // would end the whole program.
            fs::create_symlink(i % 2 ? f.base + "/secret.md" : f.data + "/inside.md", tmp, ec);
            fs::rename(tmp, doc, ec);
        }
    });
    m.open(VelmorDocRef{std::nullopt, "doc.md"});
    int readInside = 0;
    // At least 1000 loads, and on until one met the inside file: on a loaded machine the swapper
    // may sleep through a whole run of loads while the link points outside.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int i = 0; i < 1000 || (readInside == 0 && std::chrono::steady_clock::now() < deadline); ++i) {
        if (i % 100 == 99) std::this_thread::yield();
        m.load(0);
        // A load that meets the outside link may end in a problem line. What counts is that any
        // document shown holds the inside text.
        if (m.shown().doc) {
            ASSERT_FALSE(m.shown().doc->blocks.empty());
            ASSERT_EQ(m.shown().doc->blocks[0].as<VelmorBlock::Paragraph>()->text.chars, "INSIDE");
            ++readInside;
        }
    }
    // The swapper loops until it sees this flag, so it must be set before the join, or the join
    // would not return.
    stop = true;
    swapper.join();
    EXPECT_GT(readInside, 0);
}

TEST(VelmorPageVisits, SeenFollowsTheSheetAndTheShownPage) {
    VelmorSheetShowing showing;
    VelmorPageVisits visits(showing);
    QSignalSpy spy(&visits, &VelmorPageVisits::visitsChanged);
    // No page at all counts as seen, while a page not yet visited does not.
    EXPECT_TRUE(visits.seen(std::nullopt));
    EXPECT_FALSE(visits.seen(VelmorPage::Today));

    // The visit is the given number plus one, so 0 is free to mean "not shown now": 0 gives 1 here
    // and 7 gives 8 below. Setting the same visit again sends no second signal.
    visits.set(VelmorPage::Today, 0);
    visits.set(VelmorPage::Today, 0);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(visits.visit(VelmorPage::Today), 1);
    EXPECT_FALSE(visits.seen(VelmorPage::Today));  // off screen
    visits.setSheetActive(true);
    EXPECT_TRUE(visits.seen(VelmorPage::Today));

    visits.set(VelmorPage::Sessions, 7);
    EXPECT_EQ(visits.visit(VelmorPage::Today), 0);
    EXPECT_EQ(visits.visit(VelmorPage::Sessions), 8);
    // Without a page no entry is added, and Sessions stops being seen although the sheet is still
    // active.
    visits.set(std::nullopt, 9);
    EXPECT_EQ(visits.visits().size(), 2u);
    EXPECT_FALSE(visits.seen(VelmorPage::Sessions));
    EXPECT_FALSE(visits.seen(VelmorPage::Chat));

    int closed = 0;
    visits.closeChatSelection = [&] { ++closed; };
    visits.set(VelmorPage::Chat, 10);
    EXPECT_EQ(closed, 0);
    // Entering Chat closes nothing. Leaving it for Files and then losing the sheet make two calls,
    // the second one with Files as the page.
    visits.set(VelmorPage::Files, 11);
    visits.setSheetActive(false);
    EXPECT_EQ(closed, 2);
}

TEST(VelmorSheet, GrowAndAfterAction) {
    SheetFixture f;
    int reloads = 0;
    int chat = 0;
    VelmorSheet sheet({f.model.get(), [&] { ++reloads; }, [&] { ++chat; }, f.services().log});
    // Growing before a grower is set is only logged, so a caller need not check for an island
    // first.
    sheet.grow();
    EXPECT_EQ(f.logs.back(), "Velmor sheet: no island to grow");
    int grown = 0;
    sheet.setGrower([&] { ++grown; });
    sheet.grow();
    EXPECT_EQ(f.logs.back(), "Velmor sheet grows on -");
    EXPECT_EQ(grown, 1);

    f.model->show(VelmorPage::Files);
    const long long token = f.model->shown().token;
    // Off screen the store reloads but the page does not. On screen the page is also reloaded,
    // exactly once, which the token shows.
    sheet.afterAction();  // off screen: only the store
    EXPECT_EQ(reloads, 1);
    EXPECT_EQ(f.model->shown().token, token);
    f.model->setOnScreen(true);
    sheet.afterAction();
    EXPECT_EQ(f.model->shown().token, token + 1);
    // Off screen for a moment, so that Chat is published at once and is the current page when the
    // action ends. Chat has its own callback.
    f.model->setOnScreen(false);
    f.model->show(VelmorPage::Chat);
    f.model->setOnScreen(true);
    sheet.afterAction();
    EXPECT_EQ(chat, 1);
}

TEST(VelmorSheetKeys, CtrlShortcuts) {
    SheetFixture f;
    VelmorSheetModel& m = *f.model;
    m.show(VelmorPage::Today);
    m.show(VelmorPage::Files);
    int collapsed = 0;
    auto collapse = [&] { ++collapsed; };
    using K = VelmorSheetKeys::Key;
    const int ctrl = Qt::ControlModifier;
    // False leaves the key to others. An added Shift or Alt, Meta in place of Ctrl, or an unknown
    // letter must not be taken; the keypad flag alone makes no difference.
    EXPECT_FALSE(VelmorSheetKeys::handle(K{Qt::Key_W, ctrl | Qt::ShiftModifier}, m, collapse));
    EXPECT_FALSE(VelmorSheetKeys::handle(K{Qt::Key_R, ctrl | Qt::AltModifier}, m, collapse));
    EXPECT_FALSE(VelmorSheetKeys::handle(K{Qt::Key_W, Qt::MetaModifier}, m, collapse));
    EXPECT_FALSE(VelmorSheetKeys::handle(K{Qt::Key_Q, ctrl}, m, collapse));
    EXPECT_TRUE(VelmorSheetKeys::handle(K{Qt::Key_W, ctrl | Qt::KeypadModifier}, m, collapse));
    EXPECT_EQ(collapsed, 1);
    EXPECT_TRUE(VelmorSheetKeys::handle(K{Qt::Key_BracketLeft, ctrl}, m, collapse));
    EXPECT_EQ(m.index(), 0);
    EXPECT_TRUE(
        VelmorSheetKeys::handle(K{Qt::Key_BracketLeft, ctrl}, m, collapse));  // at the end, still ours
    EXPECT_TRUE(VelmorSheetKeys::handle(K{Qt::Key_Right, ctrl}, m, collapse));
    EXPECT_EQ(m.index(), 1);
    // By position: the key where "[" sits on a US keyboard, whatever the layout types there.
    EXPECT_TRUE(VelmorSheetKeys::handle(K{Qt::Key_Udiaeresis, ctrl, 34}, m, collapse));
    EXPECT_EQ(m.index(), 0);
    // The chat composer keeps Ctrl-Left/Right for its caret.
    EXPECT_FALSE(VelmorSheetKeys::handle(K{Qt::Key_Right, ctrl}, m, collapse, true, true));
    // Ctrl-R loads the current entry again: one token step.
    const long long token = m.shown().token;
    EXPECT_TRUE(VelmorSheetKeys::handle(K{Qt::Key_R, ctrl}, m, collapse));
    EXPECT_EQ(m.shown().token, token + 1);
}

}  // namespace
}  // namespace velmor
