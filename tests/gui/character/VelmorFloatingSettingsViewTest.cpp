// The floating character's settings section: the switch and size write the stored preferences and
// ask the panel to follow; the warning shows only while the character is off and notices are denied.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDateTime>
#include <QLabel>
#include <QSettings>
#include <QTemporaryDir>

#include "Velmor/characterview/VelmorFloatingSettingsView.h"
#include "Velmor/core/SettingsKeys.h"
#include "Velmor/ui/VelmorInkChoice.h"
#include "Velmor/ui/VelmorInkChoiceButton.h"
#include "Velmor/ui/VelmorInkNotice.h"

namespace velmor {
namespace {

using Access = VelmorFloatingSettingsView::NoticeAccess;

// Runs the real settings view over a store kept in a temporary ini file, with counters in place of
// the panel and a scripted notice centre. A test first puts values into the settings, then calls
// make(), which wires the counters, the clock and the centre and returns the view. A question to
// the centre is answered on the spot or parked in pending for the test to answer later. The
// callbacks point back into this object, so it must outlive the view.
struct Section {
    // The order of these three matters: the settings need the directory's path and the store needs
    // the settings, and they are torn down in reverse.
    QTemporaryDir dir;
    QSettings settings{dir.filePath("Velmor.conf"), QSettings::IniFormat};
    VelmorFloatingSettings store{settings};
    int refreshes = 0;
    int resizes = 0;
    int asked = 0;
    std::optional<Access> answer = Access::Denied;  // none: the centre answers later
    std::function<void(Access)> pending;
    double now = 100'000;

    std::unique_ptr<VelmorFloatingSettingsView> make(bool withCentre = true) {
        store.refresh = [this] { ++refreshes; };
        store.resize = [this] { ++resizes; };
        VelmorFloatingSettingsView::Deps d;
        d.settings = &store;
        d.wallNow = [this] { return now; };
        // Without a centre the function stays empty, which stands for a desktop where notice
        // access can't be asked.
        if (withCentre) {
            d.noticeAccess = [this](std::function<void(Access)> done) {
                ++asked;
                if (answer) {
                    done(*answer);
                } else {
                    // A later question overwrites this one, so a test that wants to answer the
                    // earlier one must copy it first.
                    pending = std::move(done);
                }
            };
        }
        return std::make_unique<VelmorFloatingSettingsView>(d);
    }
};

TEST(VelmorFloatingSettingsViewTest, StartsFromTheStoreAndWritesBack) {
    Section s;
    s.settings.setValue(defaults::kFloatingSize, "small");
    auto view = s.make();
    EXPECT_TRUE(view->on());
    EXPECT_TRUE(view->onSwitch()->isChecked());
    EXPECT_EQ(view->size(), VelmorFloatingSize::Small);

    view->onSwitch()->click();
    EXPECT_FALSE(view->on());
    EXPECT_FALSE(s.store.on());
    view->sizeChoice()->buttons()[1]->click();
    EXPECT_EQ(view->size(), VelmorFloatingSize::Medium);
    EXPECT_EQ(s.settings.value(defaults::kFloatingSize).toString(), "medium");
    // The store posts its callbacks instead of running them inside the setters, so the counts are
    // right only after the events have run.
    QApplication::processEvents();
    // The switch asks only for a refresh and the size only for a resize; neither sets off the
    // other.
    EXPECT_EQ(s.refreshes, 1);
    EXPECT_EQ(s.resizes, 1);
}

TEST(VelmorFloatingSettingsViewTest, WarningOnlyWhileOffAndDenied) {
    struct Case {
        bool on;
        std::optional<Access> access;
        bool centre;
        bool warning;
    } cases[] = {
        {false, Access::Denied, true, true},   {true, Access::Denied, true, false},
        {false, Access::Unknown, true, false}, {false, Access::Granted, true, false},
        {false, Access::Denied, false, false},
    };
    for (const Case& c : cases) {
        Section s;
        s.settings.setValue(defaults::kFloatingOn, c.on);
        // In the last case this Denied is never delivered, as there is no centre to ask, and so no
        // warning may show.
        s.answer = c.access;
        auto view = s.make(c.centre);
        view->show();
        EXPECT_EQ(view->warning() != nullptr, c.warning) << c.on << int(*c.access) << c.centre;
        // No button to the system's notification settings on this desktop.
        if (view->warning()) {
            EXPECT_EQ(view->warning()->button(), nullptr);
        }
    }
}

TEST(VelmorFloatingSettingsViewTest, TurningTheSwitchAsksAgainAndOnlyTheLastAnswerCounts) {
    Section s;
    s.answer.reset();
    auto view = s.make();
    view->show();
    EXPECT_EQ(s.asked, 1);
    // Copied, not moved or referenced, because the next question replaces pending.
    auto first = s.pending;
    view->setOn(false);
    EXPECT_EQ(s.asked, 2);
    // The switch is off and the answer is Denied, just what would raise the warning; only its
    // being out of date keeps the warning away.
    first(Access::Denied);  // a stale answer
    EXPECT_EQ(view->warning(), nullptr);
    s.pending(Access::Denied);
    EXPECT_NE(view->warning(), nullptr);
    view->setOn(true);
    EXPECT_EQ(view->warning(), nullptr);
}

// "Hide for an hour" on the character is seen here and undone by the switch, in either direction.
TEST(VelmorFloatingSettingsViewTest, AnHoursHidingShowsItsEndAndTheSwitchUndoesIt) {
    struct Case {
        const char* what;
        std::optional<double> until;  // from now
        bool turnOff;                 // the person turns it off first
        bool line;
    } cases[] = {
        {"hidden for an hour", 3600, false, true},
        {"the hour is over", -1, false, false},
        {"never hidden", std::nullopt, false, false},
        {"hidden, then turned off and on", 3600, true, true},
    };
    for (const Case& c : cases) {
        Section s;
        // Written before the view is made, so the view finds it in the store. With now at 100000,
        // an hour gives 103600 and the case of -1 gives 99999, already past.
        if (c.until) s.store.setHiddenUntil(s.now + *c.until);
        auto view = s.make();
        view->show();
        ASSERT_EQ(view->hiddenLine() != nullptr, c.line) << c.what;
        // While the hiding lasts the switch shows as off, so that a single click can bring the
        // character back.
        EXPECT_EQ(view->onSwitch()->isChecked(), !c.line) << c.what;
        if (view->hiddenLine()) {
            // The expected time is formed in the machine's own time zone, so the test holds
            // anywhere; in UTC 103600 seconds reads 04:46, the seconds dropped.
            const QString until =
                QDateTime::fromMSecsSinceEpoch(qint64((s.now + *c.until) * 1000)).time().toString("HH:mm");
            EXPECT_EQ(view->hiddenLine()->text(), "Hidden until " + until + ". Turn it on to show it now.")
                << c.what;
        }
        if (c.turnOff) {
            // Turning it off outright replaces the timed hiding, so the line with its end must go.
            view->setOn(false);
            EXPECT_EQ(view->hiddenLine(), nullptr) << c.what;
            EXPECT_FALSE(s.store.on()) << c.what;
        }
        // A click toggles, so it is made only when the switch is off; in the cases that were never
        // hidden it would turn the character off.
        if (!view->onSwitch()->isChecked()) view->onSwitch()->click();
        EXPECT_TRUE(view->onSwitch()->isChecked()) << c.what;
        EXPECT_TRUE(s.store.on()) << c.what;
        // A time in the past is accepted as well as none: where the hour was already over nobody
        // clicks the switch, and the old value may remain.
        EXPECT_FALSE(s.store.hiddenUntil() && *s.store.hiddenUntil() > s.now) << c.what;
        EXPECT_EQ(view->hiddenLine(), nullptr) << c.what;
    }
}

}  // namespace
}  // namespace velmor
