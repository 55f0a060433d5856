/*
 * Puts the animated character together and keeps its stage. The constructor first gives the drop
 * environment its clock and reduce-motion source, then installs the factory for state drops, then
 * builds the stage on callbacks that read the board, the notch, the calendar and the screen.
 * Changes in the board and the notch reach the stage as noticed(), and the stage's mood and form
 * signals drive each drop made by islandDrop(). The window comes later through setWindow(), so the
 * code that needs it looks it up at each use. The destructor takes back what was installed outside
 * this object.
 */
#include "Velmor/shell/ShellStage.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QTime>
#include <QVBoxLayout>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/character/VelmorStage.h"
#include "Velmor/characterview/VelmorDropEnvironment.h"
#include "Velmor/characterview/VelmorDropView.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/island/IslandCharacter.h"
#include "Velmor/island/IslandGeometryReport.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/VelmorNotch.h"
#include "Velmor/reminders/VelmorCalendar.h"
#include "Velmor/ui/VelmorStateDrop.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/panelhints/PanelHints.h"
#include "shared/files/PrivateFiles.h"

namespace velmor {

namespace {

// The island's drop: drawn at 1.5 times its frame on the notch theme, overflowing into the island,
// at 60 frames a second (30 while thinking).
class IslandDrop final : public IslandCharacter {
public:
    IslandDrop(QWidget* parent, VelmorMood mood, VelmorForm form, VelmorDropEnvironment& drops)
        : IslandCharacter(parent) {
        // The drop lies over the island, so mouse events have to pass through it to what is
        // beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        VelmorDropView::Spec spec;
        spec.mood = mood;
        spec.form = form;
        spec.theme = VelmorTheme::Notch;
        spec.overflow = 30;
        spec.fps = fpsFor(mood);
        spec.environment = &drops;
        m_drop = new VelmorDropView(spec, this);
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(m_drop);
    }
    void setMoving(bool moving) override { m_drop->setMoving(moving); }
    // The rate follows the mood alone, so a rate asked for from outside is ignored on purpose of
    // the override: only the constructor and setMood() set it.
    void setFramesPerSecond(int) override {}
    void setOpacity(double opacity) override { m_drop->setOpacity(opacity); }
    // Mood and rate change together. Going into Thinking drops the rate to 30, and leaving it
    // brings back 60; setting the mood alone would keep the old rate.
    void setMood(VelmorMood mood) {
        m_drop->setMood(mood);
        m_drop->setFps(fpsFor(mood));
    }
    void setForm(VelmorForm form) { m_drop->setForm(form); }

protected:
    void resizeEvent(QResizeEvent* e) override {
        IslandCharacter::resizeEvent(e);
        // The smaller side counts, so the drop stays round in an oblong frame: 40 by 30 gives 1.5
        // * 30 = 45, larger than the frame on both sides.
        m_drop->setSize(1.5 * std::min(width(), height()));
    }

private:
    static double fpsFor(VelmorMood mood) { return mood == VelmorMood::Thinking ? 30 : 60; }
    VelmorDropView* m_drop;
};

}  // namespace

ShellStage::ShellStage(Deps deps) : m_deps(std::move(deps)) {
    VelmorDropEnvironment* env = &m_deps.drops;
    env->setClock(&m_deps.clock);
    ReduceMotion* reduce = &m_deps.reduceMotion;
    // The preference is asked for at each use and never stored here; the change hook below tells
    // the environment that the answer may differ.
    env->setReduceMotion([reduce] { return reduce->on(); });
    reduce->setChanged([env] { env->announce(); });

    // The factory is static, one for the whole process: a second ShellStage would replace it, and
    // the destructor of either clears it. The form is not among the fields copied, so these drops
    // keep the default form of the view's spec.
    VelmorStateDrop::setDropFactory([env](const VelmorStateDrop::DropSpec& s, QWidget* parent) -> QWidget* {
        VelmorDropView::Spec spec;
        spec.mood = s.mood;
        spec.size = s.size;
        spec.moving = s.moving;
        spec.fps = s.fps;
        spec.overflow = s.overflow;
        spec.theme = s.theme;
        spec.environment = env;
        return new VelmorDropView(spec, parent);
    });

    VelmorBoard* board = &m_deps.board;
    VelmorNotch* notch = &m_deps.notch;
    // A bare pointer is enough: m_deps owns the hints and is declared before m_stage, so the stage
    // is destroyed first.
    PanelHints* hints = m_deps.hints.get();
    // Test-only: with the island report folder set, "soon.json" holds the calendar's last answer.
    std::string soonReport;
    // A variable that is set but empty counts as unset. soonReport then stays empty, which is what
    // turns the report off below.
    if (const char* folder = std::getenv(IslandGeometryReport::kVariable); folder && *folder)
        soonReport = std::string(folder) + "/soon.json";
    m_stage = std::make_unique<VelmorStage>(VelmorStage::Deps{
        .clock = &m_deps.clock,
        .hour = [] { return QTime::currentTime().hour(); },
        .untilHour =
            [](int hour) {
                // Seconds until the clock next shows that full hour. At 22:30 with hour 7, today's
                // 07:00 has passed, so it is tomorrow's: 8.5 hours, 30600 on a night without a
                // clock change. At exactly 07:00 the answer is a whole day, not 0. The hour must
                // be 0 to 23.
                const QDateTime now = QDateTime::currentDateTime();
                QDateTime at(now.date(), QTime(hour, 0));
                if (at <= now) at = at.addDays(1);
                return static_cast<double>(now.msecsTo(at)) / 1000.0;
            },
        .needsCount = [board] { return board->needsCount(); },
        .finishedShown = [board] { return board->finished().has_value(); },
        .notchWorking = [notch] { return notch->mood() == VelmorNotchMood::Working; },
        // The island's screen: the island window's while it has one, else the primary screen.
        .fullScreenNow =
            [this, hints] {
                // m_window is read at each call because setWindow() runs after the stage is made.
                // With no screen at all the answer is false.
                QScreen* screen = nullptr;
                if (IslandWindowController* w = m_window) screen = w->islandScreen();
                if (!screen) screen = QGuiApplication::primaryScreen();
                return screen && hints->otherFullScreenOn(screen->geometry());
            },
        .soon =
            [calendar = &m_deps.calendar, soonReport,
             answers = std::make_shared<int>(0)](std::function<void(const VelmorStage::Soon&)> answer) {
                // The answer comes through a callback, so answer is moved into it to live until
                // then. The counter is shared, so that copies of this callback count on together.
                calendar->soon(
                    [answer = std::move(answer), soonReport, answers](const VelmorCalendar::Soon& soon) {
                        VelmorStage::Soon out;
                        out.inMeeting = soon.inMeeting;
                        out.live = soon.reading;
                        for (const auto& [key, kind] : soon.starting) out.starting.push_back({key, kind});
                        if (!soonReport.empty()) {
                            // The count lets a reader tell a new answer from the last one when
                            // both say the same.
                            nlohmann::json j = {{"answers", ++*answers},
                                                {"inMeeting", soon.inMeeting},
                                                {"starting", soon.starting}};
                            (void)writeFileAtomic(soonReport, j.dump());
                        }
                        // Comes after the report is written, so the file already holds this answer
                        // when the stage acts on it.
                        answer(out);
                    });
            },
        .morningLine = m_deps.morningLine,
        .log = [](const std::string& line) { appendAppLog(line); },
    });
    VelmorStage* stage = m_stage.get();
    for (auto signal :
         {&VelmorBoard::approvalChanged, &VelmorBoard::questionChanged, &VelmorBoard::cardsChanged,
          &VelmorBoard::finishedChanged, &VelmorBoard::sessionsChanged}) {
        // noticed() carries no detail; the current values come from the callbacks above. The stage
        // is the context, so the connections end with it.
        QObject::connect(board, signal, stage, [stage] { stage->noticed(); });
    }
    QObject::connect(notch, &VelmorNotch::moodChanged, stage, [stage] { stage->noticed(); });
    // Test-only: with the island report folder set, "stage.json" follows the published values.
    if (const char* folder = std::getenv(IslandGeometryReport::kVariable); folder && *folder) {
        const std::string path = std::string(folder) + "/stage.json";
        // Every form the stage has shown, so a beat is seen however late the test reads.
        auto forms = std::make_shared<nlohmann::json>(nlohmann::json::array());
        auto write = [stage, path, forms] {
            const std::string form(rawValue(stage->form()));
            // write also runs when only the mood, quiet or showing changed, so a form equal to the
            // last is not added again: A, A, B, A is kept as A, B, A.
            if (forms->empty() || forms->back() != form) forms->push_back(form);
            nlohmann::json j = {{"mood", std::string(rawValue(stage->mood()))},
                                {"form", form},
                                {"forms", *forms},
                                {"quiet", stage->quiet()},
                                {"showing", stage->showing()}};
            (void)writeFileAtomic(path, j.dump());
        };
        QObject::connect(stage, &VelmorStage::moodChanged, stage, write);
        QObject::connect(stage, &VelmorStage::formChanged, stage, write);
        QObject::connect(stage, &VelmorStage::quietChanged, stage, write);
        QObject::connect(stage, &VelmorStage::showingChanged, stage, write);
        // Written once by hand, so the file exists before the first change and the list begins
        // with the starting form.
        write();
    }
}

// The factory and the environment can outlive this object. Clearing them keeps them from calling
// into a clock or a preference after the shell has let go of it.
ShellStage::~ShellStage() {
    VelmorStateDrop::setDropFactory({});
    m_deps.drops.setReduceMotion({});
    m_deps.drops.setClock(nullptr);
}

// The drop starts with the stage's present mood and form, since the signals tell only of later
// changes. Each connection has the drop as its context and ends when its parent deletes it.
IslandCharacter* ShellStage::islandDrop(QWidget* parent) const {
    VelmorStage* stage = m_stage.get();
    auto* drop = new IslandDrop(parent, stage->mood(), stage->form(), m_deps.drops);
    QObject::connect(stage, &VelmorStage::moodChanged, drop,
                     [drop](VelmorMood mood) { drop->setMood(mood); });
    QObject::connect(stage, &VelmorStage::formChanged, drop,
                     [drop](VelmorForm form) { drop->setForm(form); });
    return drop;
}

// Null before setWindow() and again once the window is deleted, since m_window is a QPointer;
// callers must test it.
IslandWindowController* ShellStage::window() const {
    return m_window;
}

void ShellStage::setWindow(IslandWindowController& window) {
    m_window = &window;
}

}  // namespace velmor
