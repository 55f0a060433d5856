/*
 * Feeds session events into a real board and checks what the sessions page makes of them: rows,
 * the detail with its steps and phases, the state figures and the ended list. Events go in through
 * rec(), the board changes, and the page follows some time later, so checks on fresh content wait
 * for it first. Because an update can replace widgets, tests look buttons up again after a change
 * and do not keep the old pointer. The session id matters too: its form decides whether the page
 * offers to bring the session forward.
 */
#include <gtest/gtest.h>
#include <QAccessible>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "../../app/board/BoardFixture.h"
#include "Velmor/sessionsview/VelmorSessionDetail.h"
#include "Velmor/sessionsview/VelmorSessionDrop.h"
#include "Velmor/sessionsview/VelmorSessionsPage.h"
#include "Velmor/ui/InkText.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using test::Json;

// Shaped as a UUID, which is what gives the detail its "takeMeTo" button; the tests that use "s1"
// have none.
constexpr const char* kUuid = "0b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e2f";

class SessionsPageGui : public test::BoardFixture {
protected:
    // Ids passed to the go callback, in order of the clicks.
    std::vector<std::string> gone;

    // The callbacks read the fixture's own board and clock, so the fixture must outlive the page.
    // The window size also counts: at 700 pixels wide a long session name has to be cut.
    std::unique_ptr<VelmorSessionsPage> page() {
        VelmorSessionsPage::Deps s;
        s.board = board.get();
        s.clock = [this] { return now; };
        // The returned sentence is what the page shows to the user after the click.
        s.go = [this](const BoardSession& session) {
            gone.push_back(session.id);
            return std::string("Copied the command that resumes it: paste it in a terminal.");
        };
        auto p = std::make_unique<VelmorSessionsPage>(std::move(s));
        p->resize(700, 560);
        p->show();
        return p;
    }

    // A label inside a hidden parent is not visible either, so folded or replaced parts that are
    // hidden stay out of the list.
    QStringList texts(QWidget* w) {
        QStringList out;
        for (QLabel* l : w->findChildren<QLabel*>()) {
            if (l->isVisible()) out << l->text();
        }
        return out;
    }

    // Finds by object name or by text and returns null when nothing visible matches, so callers
    // assert or wait before they use the result.
    QPushButton* button(QWidget* w, const QString& name) {
        for (QPushButton* b : w->findChildren<QPushButton*>()) {
            if (b->isVisible() && (b->objectName() == name || b->text() == name)) return b;
        }
        return nullptr;
    }
};

// Follows one session through its life. The page exists before the first event, so this also
// covers live updates: the detail opens by itself once the session is known, with no click on its
// row.
TEST_F(SessionsPageGui, FirstStartThenARunSessionThenEnded) {
    auto p = page();
    EXPECT_TRUE(texts(p.get()).contains("No Claude Code session has reached Velmor yet."));
    EXPECT_TRUE(texts(p.get()).contains("Claude Code on this computer"));

    // A session the board heard start, run `echo hi` and reply.
    const Json bash = {{"command", "echo hi"}};
    rec("SessionStart", {}, kUuid);
    rec("UserPromptSubmit", {{"prompt", "Run echo hi"}}, kUuid);
    // The same tool_use_id in both events ties the result to the call. Output "hi\n" then shows as
    // "hi" and exit code 0 as "ok".
    rec("PreToolUse", {{"tool_name", "Bash"}, {"tool_input", bash}, {"tool_use_id", "t1"}}, kUuid);
    rec("PostToolUse",
        {{"tool_name", "Bash"},
         {"tool_input", bash},
         {"tool_use_id", "t1"},
         {"tool_response", {{"stdout", "hi\n"}, {"exit_code", 0}}}},
        kUuid);
    rec("Stop", {{"last_assistant_message", "It printed hi."}}, kUuid);
    VELMOR_WAIT_TRUE(p->detail() != nullptr, 5000);
    const QStringList shown = texts(p->detail());
    EXPECT_TRUE(shown.contains("$ echo hi")) << shown.join(" | ").toStdString();
    EXPECT_TRUE(shown.contains("hi"));
    EXPECT_TRUE(shown.contains("ok"));
    EXPECT_TRUE(shown.contains("It printed hi.")) << shown.join(" | ").toStdString();
    EXPECT_TRUE(texts(p.get()).contains("1 open on this computer"));

    QPushButton* go = button(p->detail(), "takeMeTo");
    ASSERT_TRUE(go);
    go->click();
    EXPECT_EQ(gone, std::vector<std::string>{kUuid});
    VELMOR_WAIT_TRUE(
        texts(p->detail()).contains("Copied the command that resumes it: paste it in a terminal."), 5000);

    rec("SessionEnd", {}, kUuid);
    // An ended session leaves the list and its detail closes with it; the button with the count is
    // the way back to it.
    VELMOR_WAIT_TRUE(texts(p.get()).contains("No session open now."), 5000);
    QPushButton* ended = button(p.get(), "endedButton");
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->text(), "Show 1 that ended");
    ended->click();
    VELMOR_WAIT_TRUE(p->detail() != nullptr, 5000);
    // Fetched anew, since the list was rebuilt by the click and the earlier pointer may be gone.
    ASSERT_TRUE(button(p.get(), "endedButton"));
    EXPECT_EQ(button(p.get(), "endedButton")->text(), "Hide the ones that ended");
    ASSERT_TRUE(button(p->detail(), "takeMeTo"));
    // Listed again, the ended session still counts as none open.
    EXPECT_TRUE(texts(p.get()).contains("Claude Code on this computer"))
        << texts(p.get()).join(" | ").toStdString();
    EXPECT_FALSE(texts(p.get()).contains("1 open on this computer"));
}

// A command that starts with a right-to-left letter would draw from the right edge, the part that
// runs after the "#": its letters show as marks and the line reads left to right.
TEST_F(SessionsPageGui, ACommandShowsInTheOrderItRuns) {
    // The escapes are the UTF-8 bytes of U+05D0 and U+05D1, both right-to-left letters. Each must
    // come out as its code point in angle brackets, while the plain text around them stays as it
    // is.
    const Json bash = {{"command", "\xd7\x90; echo tail-ran > f \xd7\x91 # ls -la"}};
    rec("SessionStart", {}, kUuid);
    rec("UserPromptSubmit", {{"prompt", "Run it"}}, kUuid);
    rec("PreToolUse", {{"tool_name", "Bash"}, {"tool_input", bash}, {"tool_use_id", "t1"}}, kUuid);
    rec("PostToolUse", {{"tool_name", "Bash"}, {"tool_input", bash}, {"tool_use_id", "t1"}}, kUuid);
    // Made after the events, so the page must pick up what the board already holds and not just
    // later changes.
    auto p = page();
    VELMOR_WAIT_TRUE(p->detail() != nullptr, 5000);
    auto* command = p->detail()->findChild<QLabel*>("runCommand");
    ASSERT_TRUE(command);
    const QString shown =
        QString::fromUtf8("\u27e8U+05D0\u27e9; echo tail-ran > f \u27e8U+05D1\u27e9 # ls -la");
    EXPECT_EQ(command->text(), "$ " + shown);
    // Marks alone are not enough: the label's direction is checked as well, so that the "$ " stays
    // at the left.
    EXPECT_EQ(command->layoutDirection(), Qt::LeftToRight);
    // The command also appears on the button of its step, which must use the same marked text.
    bool stepShown = false;
    for (const QPushButton* b : p->detail()->findChildren<QPushButton*>())
        stepShown = stepShown || b->text().contains(shown);
    EXPECT_TRUE(stepShown) << texts(p->detail()).join(" | ").toStdString();
}

// Nine reads is one more than the page shows unfolded, so the button must appear and count all
// nine.
TEST_F(SessionsPageGui, StepsFoldAfterEight) {
    rec("SessionStart", {}, "s1");
    rec("UserPromptSubmit", {{"prompt", "Read things"}}, "s1");
    for (int i = 0; i < 9; ++i) {
        const Json in = {{"file_path", "/w/proj/f" + std::to_string(i) + ".c"}};
        rec("PreToolUse", {{"tool_name", "Read"}, {"tool_input", in}}, "s1");
        rec("PostToolUse", {{"tool_name", "Read"}, {"tool_input", in}}, "s1");
    }
    auto p = page();
    VELMOR_WAIT_TRUE(p->detail() != nullptr, 5000);
    QPushButton* all = button(p->detail(), "showAllSteps");
    ASSERT_TRUE(all);
    EXPECT_EQ(all->text(), "Show all 9");
    all->click();
    // The button is looked up twice because the detail may be rebuilt in between; the first lookup
    // guards the second against null.
    VELMOR_WAIT_TRUE(
        button(p->detail(), "showAllSteps") && button(p->detail(), "showAllSteps")->text() == "Show fewer",
        5000);
    // Not a UUID and no host: no way to bring it forward.
    EXPECT_EQ(button(p->detail(), "takeMeTo"), nullptr);
}

TEST_F(SessionsPageGui, RowsAndHeadShowTheSessionsState) {
    // Each row and the detail's head carry the session's figure: the state drop while it works
    // or has a result, the resting character once it is idle or ended.
    auto drops = [](QWidget* w) {
        std::vector<VelmorSessionDrop*> out;
        for (auto* d : w->findChildren<VelmorSessionDrop*>()) {
            if (d->isVisible()) out.push_back(d);
        }
        return out;
    };
    auto p = page();
    rec("SessionStart", {}, kUuid);
    rec("UserPromptSubmit", {{"prompt", "Run it"}}, kUuid);
    // The count must be checked before all_of, which is true for an empty list and would otherwise
    // pass before any figure is on screen.
    auto allResting = [&](bool resting) {
        const auto shown = drops(p.get());
        return shown.size() == 2u &&  // the row's and the head's
               std::all_of(shown.begin(), shown.end(), [&](auto* d) { return d->resting() == resting; });
    };
    // The turn has a prompt and no Stop, so the session is still working and both figures must
    // show the state drop.
    VELMOR_WAIT_TRUE(p->detail() != nullptr && allResting(false), 5000);
    ASSERT_TRUE(allResting(false));
    // Ended mid-turn: a session that ends after its result keeps showing the result.
    rec("SessionEnd", {}, kUuid);
    // The button has to be there before the next line clicks it; the ended session is off the list
    // until then.
    VELMOR_WAIT_TRUE(button(p.get(), "endedButton"), 5000);
    button(p.get(), "endedButton")->click();
    VELMOR_WAIT_TRUE(p->detail() != nullptr && allResting(true), 5000);
    EXPECT_TRUE(allResting(true));  // a QTRY that times out only returns
}

// The mode travels with each event and the latest one wins: "auto" puts the line in both places,
// and a later "default" takes it out of both.
TEST_F(SessionsPageGui, ASessionInAutoModeSaysItDecidesForItself) {
    auto p = page();
    auto autoLines = [&] {
        int n = 0;
        // Adds one for each line that is both visible and worded as expected; a hidden leftover
        // adds nothing.
        for (QLabel* l : p->findChildren<QLabel*>("autoModeLine"))
            n += l->isVisible() && l->text() == "Decides for itself (auto mode)";
        return n;
    };
    rec("SessionStart", {{"permission_mode", "auto"}}, kUuid);
    rec("UserPromptSubmit", {{"prompt", "Run it"}, {"permission_mode", "auto"}}, kUuid);
    VELMOR_WAIT_TRUE(p->detail() != nullptr && autoLines() == 2, 5000);  // the row's and the detail's
    EXPECT_EQ(autoLines(), 2);
    auto* row = p->findChild<QPushButton*>(QString("session:") + kUuid);
    ASSERT_NE(row, nullptr);
    // The row is one button, so assistive tools get the mode through its accessible name and not
    // through the label inside.
    EXPECT_TRUE(row->accessibleName().endsWith(", Decides for itself (auto mode)"));
    // Switched to asking with shift+tab: the next event says so.
    rec("PreToolUse", {{"tool_name", "Bash"}, {"permission_mode", "default"}}, kUuid);
    VELMOR_WAIT_TRUE(autoLines() == 0, 5000);
    EXPECT_EQ(autoLines(), 0);
}

// A pasted prompt is shown by the person's words; a long name ends in "…", in the row clear of
// the age beside it and in the detail's head.
TEST_F(SessionsPageGui, ALongPastedPromptReadsAsThePersonsWordsCutWithAnEllipsis) {
    // Long enough not to fit in the row or in the head, which is what forces the ellipsis in both.
    const std::string asked =
        "Why does the importer fail on the second run of the nightly batch of invoices from the depot?";
    rec("SessionStart", {}, kUuid);
    // The paste comes first and the person's question after it. The name must skip the pasted
    // block, and the closing tag carries an id too, so looking for a bare closing tag would miss
    // it.
    rec("UserPromptSubmit",
        {{"prompt",
          "<pasted_content id=\"k3x9\">Traceback (most recent call last):\nValueError: bad"
          "</pasted_content id=\"k3x9\">\n" +
              asked}},
        kUuid);
    auto p = page();
    VELMOR_WAIT_TRUE(p->detail() != nullptr && button(p.get(), QString("session:") + kUuid), 5000);
    QPushButton* row = button(p.get(), QString("session:") + kUuid);
    ASSERT_TRUE(row);
    InkElidedLabel* name = nullptr;
    QLabel* age = nullptr;
    for (QLabel* l : row->findChildren<QLabel*>()) {
        // If the label is not an InkElidedLabel the cast gives null, and the assertion below stops
        // the test. text() holds the full name, shownText() what fits.
        if (l->text().startsWith("Why does the importer")) name = qobject_cast<InkElidedLabel*>(l);
        if (l->text() == "now") age = l;
    }
    ASSERT_TRUE(name && age);
    EXPECT_TRUE(name->shownText().endsWith(QChar(0x2026))) << name->shownText().toStdString();
    // The name must end before the age begins, and the age must keep its full width, so it is the
    // name that gives way when space is short.
    EXPECT_LT(name->geometry().right(), age->geometry().left());
    EXPECT_GE(age->width(), age->sizeHint().width());

    auto* head = qobject_cast<InkElidedLabel*>(p->detail()->findChild<QLabel*>("sessionName"));
    ASSERT_TRUE(head);
    EXPECT_TRUE(head->text().startsWith("Why does the importer")) << head->text().toStdString();
    EXPECT_TRUE(head->shownText().endsWith(QChar(0x2026))) << head->shownText().toStdString();
    const QString shown = texts(p->detail()).join(" | ");
    // The detail keeps the pasted text, in its place before the question, but drops the tags
    // around it.
    EXPECT_TRUE(shown.contains(
        QString::fromStdString("Asked: Traceback (most recent call last):\nValueError: bad\n" + asked)))
        << shown.toStdString();
    EXPECT_FALSE(shown.contains("pasted_content")) << shown.toStdString();
}

TEST_F(SessionsPageGui, RebuildingTheDetailLeavesOneSetOfPhases) {
    // Every change rebuilds the detail; what it replaced must not stay on screen under the new.
    rec("SessionStart", {}, "s1");
    rec("UserPromptSubmit", {{"prompt", "Read things"}}, "s1");
    auto p = page();
    for (int i = 0; i < 4; ++i) {
        const Json in = {{"file_path", "/w/proj/f" + std::to_string(i) + ".c"}};
        rec("PreToolUse", {{"tool_name", "Read"}, {"tool_input", in}}, "s1");
        rec("PostToolUse", {{"tool_name", "Read"}, {"tool_input", in}}, "s1");
    }
    VELMOR_WAIT_TRUE(p->detail() != nullptr, 5000);
    // The check on "phaseRow" counts children whether visible or not, so replaced widgets that
    // still wait for deletion have to be removed first.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(texts(p->detail()).count("Edit"), 1) << texts(p->detail()).join(" | ").toStdString();
    EXPECT_EQ(p->detail()->findChildren<QWidget*>("phaseRow").size(), 1);

    // Each phase reads as one item for assistive tools: its name and how far it got.
    QStringList read;
    for (const char* phase : {"phase:Read", "phase:Edit", "phase:Run", "phase:Done"}) {
        QWidget* item = p->detail()->findChild<QWidget*>(phase);
        ASSERT_TRUE(item) << phase;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(item);
        ASSERT_TRUE(face);
        // No children means a screen reader meets one item per phase and not a separate stop for
        // each label in it.
        EXPECT_EQ(face->childCount(), 0) << phase;
        read << face->text(QAccessible::Name);
    }
    const QStringList words{"done", "under way", "not yet", "failed", "needs you"};
    ASSERT_EQ(read.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QString name = QStringList{"Read", "Edit", "Run", "Done"}[i];
        // The state starts after the name and ": ", two characters on: for "Read: done", mid(6)
        // gives "done". Any of the five words will do, as the test is about the form of the text
        // and not about progress.
        EXPECT_TRUE(read[i].startsWith(name + ": ") && words.contains(read[i].mid(name.size() + 2)))
            << read[i].toStdString();
    }
}

}  // namespace
}  // namespace velmor
