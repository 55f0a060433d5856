#pragma once
// The Today side put together: the Today model over the store and the runner, the Today home's
// session-log model, and the Today and task pages over them. The shell owns it; it is made after
// the store and before the sheet shows a page. Main thread.

#include <QObject>
#include <functional>
#include <memory>
#include <string>

#include "Velmor/todayview/VelmorTodayDeps.h"

class QWidget;

namespace velmor {

class Clock;
class VelmorCalendar;
class VelmorConfig;
class VelmorDropEnvironment;
class VelmorFolder;
class VelmorNotNow;
class VelmorStage;
class VelmorTodayModel;
struct ChatAssembly;
struct RunnerBridge;

class ShellToday {
public:
    struct Deps {
        VelmorStore& store;
        RunnerBridge& runner;
        Clock& clock;
        VelmorBoard& board;
        VelmorScheduler& scheduler;
        VelmorConfig& config;
        VelmorFolder& folder;
        VelmorNotNow& notNow;
        VelmorSheetModel& sheet;
        ChatAssembly& chat;
        VelmorStage& stage;
        // The sheet's growth and the helper's install panel.
        std::function<void()> grow;
        std::function<QWidget*(bool outdated, QWidget*)> installPanel;
        std::string sessionLog;
        std::string homeFolder;
        // Today's day file for the runner, written each time Today shows; the calendar that reads
        // it, whose meetings Today lists.
        std::function<void()> writeDay;
        VelmorCalendar& calendar;
        // The drops' clock and reduce-motion preference, for the Today home's character.
        VelmorDropEnvironment& drops;
    };

    explicit ShellToday(Deps deps);
    // What it was made with, for the whole-shell test to read its seams.
    const Deps& deps() const { return m_d; }
    ~ShellToday();

    VelmorTodayModel& model() const { return *m_model; }
    VelmorTodayHomeModel& home() const { return *m_home; }
    QWidget* todayPage(QWidget* parent);
    // `panel` builds the action panel of a report or decision file.
    QWidget* taskPage(const std::string& id, std::function<QWidget*(const std::string& path, QWidget*)> panel,
                      QWidget* parent);

private:
    VelmorTodayDeps pageDeps();

    Deps m_d;
    std::unique_ptr<VelmorTodayModel> m_model;
    std::unique_ptr<VelmorTodayHomeModel> m_home;
};

}  // namespace velmor
