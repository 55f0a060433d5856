// The thread of days as the person meets it: the placeholder while today is read, the failure line
// with "Try again", the row that asks for the day before in each of its states, the empty today
// with its invitation and no title, the introduction day, and the turn in progress with the
// person's pictures and message menu arriving once.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "Velmor/chat/VelmorChatLines.h"
#include "Velmor/chat/VelmorDayKeys.h"
#include "Velmor/chatview/VelmorThreadView.h"
#include "Velmor/ui/VelmorAppTheme.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorSetupButton.h"
#include "shared/time/WireDate.h"
#include "tests/app/chat/ChatFixture.h"
#include "tests/gui/TextRoom.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using Phase = VelmorThread::Phase;
using Older = VelmorThread::Older;

// The fixture takes the thread, the fake runner, the settings, the temporary folder and the wall
// time from ChatFixture and adds a shown view over that thread. The thread has not appeared yet
// when a test begins, so each test first prepares the day's records or files and then calls
// appear() to start the read.
class ThreadDays : public ::testing::Test, protected test::ChatFixture {
protected:
    // Read through the callback given in SetUp, so a change here would reach the view without
    // making it again. It stays false in these tests.
    bool reduceMotion = false;
    // Holds a plain pointer to the fixture's thread. As a member of the derived class it is
    // destroyed before the base's members, so the view goes first.
    std::unique_ptr<VelmorThreadView> view;

    void SetUp() override {
        // The callbacks capture the fixture and read wall and reduceMotion at each call. The view
        // must be shown, since texts() and links() count only widgets for which isVisible() holds,
        // which is false under a window that was never shown.
        view = std::make_unique<VelmorThreadView>(
            VelmorThreadView::Deps{.thread = thread.get(),
                                   .now = [this] { return wall; },
                                   .reduceMotion = [this] { return reduceMotion; }});
        view->resize(760, 600);
        view->show();
    }
    // Several passes, because handling one event can post another, such as a layout after a
    // rebuild. The count is bounded, so this does not wait for animations or timers: those need
    // waitFor or VELMOR_WAIT_EQ.
    void settle() {
        for (int i = 0; i < 3; ++i) QApplication::processEvents();
    }
    // What the view shows now: its words and its links, top to bottom.
    QStringList texts() {
        // Posted rebuilds and layouts must be handled first, or the labels of the state before
        // would be read.
        settle();
        QStringList out;
        for (auto* l : view->widget()->findChildren<QLabel*>())
            if (l->isVisible() && !l->text().isEmpty()) out << l->text();
        return out;
    }
    QStringList links() {
        settle();
        QStringList out;
        for (auto* l : view->widget()->findChildren<VelmorInkLink*>())
            if (l->isVisible()) out << l->text();
        return out;
    }
    // Finds the widget by its object name, or gives null once it is gone. Visibility is not looked
    // at, so a placeholder merely hidden would still be found.
    QWidget* placeholder() {
        settle();
        return view->widget()->findChild<QWidget*>(QStringLiteral("todayPlaceholder"));
    }
    // Writes a stored conversation of the earlier format, with one message, into the support
    // folder. Call it before appear(), so that the file is there when the thread looks.
    void legacyToday(const std::string& id) {
        std::filesystem::create_directories(dir.path() + "/support/velmor-chats");
        // One time serves the conversation's creation, its update and its message, so the three
        // cannot fall on different days.
        const double created = wire::toWireSeconds(wall - std::chrono::minutes(1));
        // The extra braces around the message matter: nlohmann reads a list of pairs that begin
        // with a string as an object, and the list around it as an array, here of one object,
        // matching the count of 1.
        nlohmann::json conv = {{"id", id},
                               {"title", "Before the update"},
                               {"created", created},
                               {"updated", created},
                               {"count", 1},
                               {"messages",
                                {{{"id", "0D5F3C1A-7B2E-4E8A-9C41-2F6B8D0E1A37"},
                                  {"role", "user"},
                                  {"text", "old words"},
                                  {"images", nlohmann::json::array()},
                                  {"date", created},
                                  {"state", "done"},
                                  {"tools", nlohmann::json::array()}}}}};
        // The stream is a temporary, closed and flushed at the end of this statement, so the whole
        // file is on disk when the function returns.
        std::ofstream(dir.path() + "/support/velmor-chats/" + id + ".json") << conv.dump();
    }
};

TEST_F(ThreadDays, AFailedReadSaysWhyAndTryAgainReadsEverythingAgain) {
    // Makes the runner keep each request with its answer callback in heldRecords, so the thread
    // stays in the reading state until the test answers.
    runner.holdRecords = true;
    thread->appear();
    // While today is read: the placeholder, and no row for the day before.
    ASSERT_TRUE(placeholder());
    EXPECT_EQ(placeholder()->accessibleName(), QStringLiteral("Reading today's conversation"));
    EXPECT_TRUE(links().isEmpty());
    // The answer is a pair of entries and error: no entries with a reason means the read failed.
    runner.heldRecords.front().second({std::nullopt, std::string("the record is locked")});
    runner.heldRecords.clear();
    // Holding must end before the click below, since the retry is expected to be Loaded as soon as
    // click() returns.
    runner.holdRecords = false;
    ASSERT_EQ(thread->phase(), Phase::Failed);
    EXPECT_FALSE(placeholder());
    EXPECT_TRUE(texts().contains(QStringLiteral("The conversation could not be read: the record is locked")));
    auto* notice = view->widget()->findChild<VelmorInkNotice*>();
    ASSERT_TRUE(notice && notice->button());
    EXPECT_EQ(notice->button()->text(), QStringLiteral("Try again"));

    runner.days[today()] = {test::line("m-1", "user", "Are you there?")};
    notice->button()->click();
    ASSERT_EQ(thread->phase(), Phase::Loaded);
    // The labels are joined so that a part of the sentence is found whichever label holds it.
    EXPECT_FALSE(texts().join('\n').contains(QStringLiteral("could not be read")));
    EXPECT_TRUE(texts().contains(QStringLiteral("Are you there?")));
}

// Whether a day before holds anything is the records' to say, not the day the person first wrote
// in the chat: captures and filings saved before it are reached, and "Nothing older" comes only
// after a look has found nothing.
TEST_F(ThreadDays, OlderDaysAreDecidedByTheRecordsNotTheFirstChatDay) {
    // The first chat day is set to today, while the records below lie two days back. A view that
    // trusted this setting would offer no link.
    settings.setValue(VelmorChatLines::kFirstDayKey, QString::fromStdString(today()));
    runner.days[today()] = {test::line("m-1", "user", "hello")};
    // Steps back twice and leaves yesterday without records, so the search has to pass an empty
    // day: from the 12th it must reach the 10th.
    const std::string before = *VelmorDayKeys::dayBefore(*VelmorDayKeys::dayBefore(today()));
    VelmorEntry filed = test::line("f-1", "user", "Filed the lease under Home", "capture");
    filed.file = "home/lease.md";
    runner.days[before] = {test::line("c-1", "user", "Bought a new kettle", "capture"), filed};
    thread->appear();
    thread->reloadAll();
    ASSERT_FALSE(thread->emptyToday());
    ASSERT_TRUE(links().contains(QStringLiteral("Show the day before")));

    for (auto* l : view->widget()->findChildren<VelmorInkLink*>())
        if (l->text() == QStringLiteral("Show the day before")) l->click();
    VELMOR_WAIT_EQ(thread->older(), Older::Idle, 5000);
    // Today and the day found; the empty day between them gets no place in the list. The days run
    // from newest to oldest, so back() is the older one.
    ASSERT_EQ(thread->days().size(), 2u);
    EXPECT_EQ(thread->days().back().id, before);
    EXPECT_TRUE(texts().contains(QStringLiteral("Saved: \u201cBought a new kettle\u201d")))
        << texts().join(" / ").toStdString();
    EXPECT_TRUE(links().contains(QStringLiteral("Show the day before"))) << "older still may wait";

    // Nothing before that day: one look says so.
    for (auto* l : view->widget()->findChildren<VelmorInkLink*>())
        if (l->text() == QStringLiteral("Show the day before")) l->click();
    VELMOR_WAIT_EQ(thread->older(), Older::Nothing, 5000);
    EXPECT_EQ(thread->days().size(), 2u);
    EXPECT_TRUE(texts().contains(QStringLiteral("Nothing older")));
    EXPECT_FALSE(links().contains(QStringLiteral("Show the day before")));
    // A picture is written only when the variable names a folder, and after the checks, so they do
    // not depend on it.
    if (const char* folder = std::getenv("VELMOR_CHAT_SHOTS")) {
        // The palette belongs to the whole application, so it is kept here and put back for the
        // tests that follow.
        const QPalette before = QApplication::palette();
        QApplication::setPalette(VelmorAppTheme::palette());
        settle();
        // On the island's own ground: the view paints no background of its own.
        QImage shot(view->size(), QImage::Format_ARGB32);
        shot.fill(VelmorAppTheme::palette().window().color());
        view->render(&shot, {}, {}, QWidget::DrawChildren);
        shot.save(QString::fromUtf8(folder) + "/older-day-reached.png");
        QApplication::setPalette(before);
    }
}

TEST_F(ThreadDays, AFolderWithNothingOlderSaysSoAfterOneLook) {
    settings.setValue(VelmorChatLines::kFirstDayKey, QString::fromStdString(today()));
    runner.days[today()] = {test::line("m-1", "user", "hello")};
    thread->appear();
    thread->reloadAll();
    ASSERT_TRUE(links().contains(QStringLiteral("Show the day before")));
    EXPECT_FALSE(texts().contains(QStringLiteral("Nothing older"))) << "not before looking";

    for (auto* l : view->widget()->findChildren<VelmorInkLink*>())
        if (l->text() == QStringLiteral("Show the day before")) l->click();
    VELMOR_WAIT_EQ(thread->older(), Older::Nothing, 5000);
    // Looking without finding adds no empty day: today remains the only one.
    EXPECT_EQ(thread->days().size(), 1u);
    EXPECT_TRUE(texts().contains(QStringLiteral("Nothing older")));
}

TEST_F(ThreadDays, TheRowAboveSaysWhereTheSearchForTheDayBeforeStands) {
    // An empty today, not yet asked: no link.
    thread->appear();
    ASSERT_TRUE(thread->emptyToday());
    EXPECT_FALSE(links().contains(QStringLiteral("Show the day before")));

    runner.days[today()] = {test::line("m-1", "user", "hello")};
    thread->reloadAll();
    EXPECT_TRUE(links().contains(QStringLiteral("Show the day before")));
    EXPECT_FALSE(links().contains(QStringLiteral("Show older days")));

    // Held only now, after today was read, so that just the search for the day before waits.
    runner.holdRecords = true;
    view->widget()->findChildren<VelmorInkLink*>().front()->click();
    ASSERT_EQ(thread->older(), Older::Loading);
    EXPECT_TRUE(texts().contains(QStringLiteral("Looking for the day before\u2026")));

    // The reason is shown as it stands here, while a failed read of today puts its own words
    // before it.
    runner.heldRecords.front().second({std::nullopt, std::string("That day could not be read.")});
    runner.heldRecords.clear();
    ASSERT_EQ(thread->older(), Older::Failed);
    EXPECT_TRUE(texts().contains(QStringLiteral("That day could not be read.")));
    EXPECT_TRUE(links().contains(QStringLiteral("Try again")));

    // Thirty empty days and no conversation of an earlier version: nothing older.
    runner.holdRecords = false;
    for (auto* l : view->widget()->findChildren<VelmorInkLink*>())
        if (l->text() == QStringLiteral("Try again")) l->click();
    // Checked with no wait, so the whole search has to end within the click.
    ASSERT_EQ(thread->older(), Older::Nothing);
    EXPECT_TRUE(texts().contains(QStringLiteral("Nothing older")));
}

TEST_F(ThreadDays, AnEmptyTodayHasNoTitleOnlyItsInvitation) {
    const QString ask = QStringLiteral("Ask about your day, your notes or your projects.");
    runner.holdRecords = true;
    thread->appear();
    EXPECT_FALSE(texts().contains(ask));  // not while today is read
    // An empty list without an error is a successful read of a day that holds nothing, unlike the
    // missing list of a failure.
    runner.heldRecords.front().second({std::vector<VelmorEntry>{}, std::nullopt});
    ASSERT_EQ(thread->phase(), Phase::Loaded);
    // The whole list is compared, so any other visible words, a title among them, would fail.
    EXPECT_EQ(texts(), QStringList{ask});
    EXPECT_FALSE(view->widget()->findChild<QLabel*>(QStringLiteral("dayTitle")));

    runner.holdRecords = false;
    runner.days[today()] = {test::line("m-1", "user", "hello")};
    thread->reloadAll();
    EXPECT_FALSE(texts().contains(ask));
    EXPECT_TRUE(texts().contains(QStringLiteral("Today")));
}

// The invitation stands on one line where the thread is wide enough and wraps whole where it is not.
TEST_F(ThreadDays, AnEmptyTodaysInvitationKeepsItsWordsAtEveryWidth) {
    thread->appear();
    ASSERT_EQ(thread->phase(), Phase::Loaded);
    for (int width : {860, 620, 420, 300}) {
        view->resize(width, 400);
        settle();
        auto* ask = view->widget()->findChild<QLabel*>(QStringLiteral("emptyToday"));
        ASSERT_NE(ask, nullptr);
        EXPECT_EQ(test::textsShortOfRoom(view->widget()), std::vector<std::string>{}) << width;
        const int oneLine = ask->fontMetrics().horizontalAdvance(ask->text());
        // The words need their own width plus 44 pixels. If they measure 400, a width of 620 takes
        // the first branch, since 444 fits, and 420 takes the second.
        if (oneLine + 44 <= width) {
            // The label's own height for a width one pixel beyond its words is its height on a
            // single line.
            EXPECT_EQ(ask->height(), ask->heightForWidth(oneLine + 1)) << width;
        } else {
            EXPECT_GT(ask->height(), ask->fontMetrics().lineSpacing()) << width;
        }
    }
}

TEST_F(ThreadDays, TheDayOfTheIntroductionHasItsTitleAndSentence) {
    // The file has to exist before appear(), as introDay() is checked straight after it.
    legacyToday("10000000-0000-4000-8000-000000000001");
    thread->appear();
    ASSERT_EQ(thread->introDay(), today());
    const QStringList shown = texts();
    // Stops the test here if there are fewer than two texts, since both are indexed below.
    ASSERT_GE(shown.size(), 2);
    EXPECT_EQ(shown[0], QStringLiteral("Today"));
    EXPECT_EQ(
        shown[1],
        QStringLiteral("Your conversations are now one, by day. The old ones are here under their dates."));
}

TEST_F(ThreadDays, TheTurnInProgressShowsThePicturesAndArrivesOnce) {
    // An earlier answer keeps today from being empty, so the new message arrives in a day that
    // already has a row.
    runner.days[today()] = {test::line("m-1", "velmor", "Earlier words.", "ask")};
    thread->appear();
    const std::string picture = dir.path() + "/shot.png";
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::red);
    // The message carries only a path, so a real image must be on disk before it is sent.
    ASSERT_TRUE(image.save(QString::fromStdString(picture)));
    thread->send("look at this", {picture}, false);
    ASSERT_TRUE(thread->liveUser());
    settle();
    QWidget* row = nullptr;
    // Only the prefix is compared, because the rest of the key differs from message to message.
    for (const auto& key : view->rowKeys())
        if (key.rfind("live-user:", 0) == 0) row = view->row(key);
    ASSERT_TRUE(row);
    // The picture as a square thumbnail beside the words, and the message's menu.
    bool thumb = false;
    // A label that shows words has a null pixmap, so one that is not null is the picture.
    for (auto* l : row->findChildren<QLabel*>()) thumb = thumb || !l->pixmap().isNull();
    EXPECT_TRUE(thumb);
    QStringList menu;
    // The entries are read from the actions attached to the row's widgets, without opening a menu.
    for (auto* child : row->findChildren<QWidget*>())
        for (QAction* a : child->actions()) menu << a->text();
    EXPECT_TRUE(menu.contains(QStringLiteral("Copy")));
    EXPECT_TRUE(menu.contains(QStringLiteral("Select text")));
    // It arrives (faded in from below), then is drawn plainly.
    bool arriving = false;
    // The fade is a graphics effect on a widget in the row, so this has to be checked before it
    // ends.
    for (auto* child : row->findChildren<QWidget*>()) arriving = arriving || child->graphicsEffect();
    EXPECT_TRUE(arriving);
    // The effect must be removed when the fade is over, not just left at full strength: a single
    // remaining one keeps this waiting until it fails.
    EXPECT_TRUE(::velmor::test::waitFor(
        [&] {
            for (auto* child : row->findChildren<QWidget*>())
                if (child->graphicsEffect()) return false;
            return true;
        },
        5000));
}

}  // namespace
}  // namespace velmor
