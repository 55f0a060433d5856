// The reminder card in the speech bubble, over a real presenter.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>

#include "Velmor/core/FakeClock.h"
#include "Velmor/reminders/ReminderRecords.h"
#include "Velmor/reminders/VelmorReminderMoment.h"
#include "Velmor/remindersview/VelmorReminderBubbleView.h"

namespace velmor {
namespace {

// Members are built from top to bottom and destroyed in reverse, and the order matters: the
// settings file lies in the temporary directory, the records point at the settings, and the
// presenter, declared last, holds pointers to the clock and records and a callback that clones the
// zone.
struct ReminderBubbleViewRig {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("s.ini"), QSettings::IniFormat};
    ReminderRecords records{&settings};
    FakeClock clock;
    std::unique_ptr<icu::TimeZone> zone{icu::TimeZone::createTimeZone("Etc/UTC")};
    std::vector<std::string> cleared;
    std::unique_ptr<VelmorReminderMoment> moment;

    ReminderBubbleViewRig() {
        VelmorReminderMoment::Deps c;
        // The wall time is a fixed base plus the fake clock, so advancing the clock by 2 also
        // moves the presenter's date by 2 seconds.
        c.now = [this] { return 1.8e9 + clock.now(); };
        c.bubbleShows = [] { return true; };
        c.clearNeed = [this](const std::string& job) { cleared.push_back(job); };
        moment = std::make_unique<VelmorReminderMoment>(
            &clock, &records, [this] { return std::unique_ptr<icu::TimeZone>(zone->clone()); }, c);
    }
};

// Each row gives a title, the words and a label, with the lines expected from them. Without a
// title the words take the main line. The padded title is trimmed, and words that only repeat it
// in another case and go on get no second line.
TEST(ReminderBubbleView, LinesFollowTitleAndWords) {
    ReminderBubbleViewRig rig;
    struct Case {
        std::optional<std::string> title;
        std::string text;
        std::optional<std::string> label;
        QString main;
        QString second;  // empty: none
    } cases[] = {
        {std::nullopt, "Stretch", std::nullopt, "Stretch", ""},
        {"  Call Mom ", "call mom please", std::nullopt, "Call Mom", ""},
        {"Dentist", "Book the <b>check-up</b>", "missed at 09:05", "Dentist",
         QString::fromUtf8("you wrote \u201CBook the <b>check-up</b>\u201D")},
    };
    for (const auto& c : cases) {
        VelmorReminderCard card{
            "j@2027-01-15T08:00:00Z", VelmorReminderKind::reminder("j"), c.text, c.label, c.title, false};
        VelmorReminderBubbleView view(rig.moment.get(), card);
        EXPECT_EQ(view.mainLine()->text(), c.main);
        EXPECT_EQ(view.mainLine()->textFormat(), Qt::PlainText) << "the words are never markup";
        // A missing second line is read as an empty text, which lets rows without one share this
        // check.
        EXPECT_EQ(view.secondLine() ? view.secondLine()->text() : QString(), c.second);
        EXPECT_EQ(view.label() != nullptr, c.label.has_value());
        if (c.label) {
            EXPECT_EQ(view.label()->text().toStdString(), *c.label);
        }
    }
}

TEST(ReminderBubbleView, DoneAndLaterAnswerTheCurrentCard) {
    ReminderBubbleViewRig rig;
    rig.moment->came("standup", "Stand up", std::nullopt, 1.8e9 + rig.clock.now());
    ASSERT_TRUE(rig.moment->current());
    {
        // The block ends this view before the next card comes, so the second view starts with no
        // older one alive.
        VelmorReminderBubbleView view(rig.moment.get(), *rig.moment->current());
        view.doneWord()->click();
    }
    EXPECT_EQ(rig.cleared, (std::vector<std::string>{"standup"}));
    EXPECT_FALSE(rig.moment->current());

    rig.clock.advance(2);
    rig.moment->came("water", "Drink", std::nullopt, 1.8e9 + rig.clock.now());
    ASSERT_TRUE(rig.moment->current());
    VelmorReminderBubbleView view(rig.moment.get(), *rig.moment->current());
    view.laterWord()->click();
    EXPECT_FALSE(rig.moment->current());
    // Later takes the card off as Done does, but keeps one entry for it in the presenter.
    EXPECT_EQ(rig.moment->laters().size(), 1u);
}

}  // namespace
}  // namespace velmor
