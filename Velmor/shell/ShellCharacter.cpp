#include "Velmor/shell/ShellCharacter.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/character/VelmorStage.h"
#include "Velmor/characterview/VelmorDropEnvironment.h"
#include "Velmor/characterview/VelmorDropView.h"
#include "Velmor/characterview/VelmorFloating.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/island/IslandCharacter.h"
#include "Velmor/island/IslandController.h"
#include "Velmor/island/IslandGeometryReport.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPanel.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "Velmor/reminders/VelmorCalendar.h"
#include "Velmor/reminders/VelmorReminderMoment.h"
#include "Velmor/remindersview/VelmorReminderBubbleView.h"
#include "Velmor/shell/ShellReminders.h"
#include "Velmor/shell/ShellServices.h"
#include "Velmor/ui/VelmorStateDrop.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/panelhints/PanelHints.h"
#include "platform/pointer/PointerMonitor.h"
#include "shared/files/PrivateFiles.h"

namespace velmor {

namespace {

// The island's drop: drawn at 1.5 times its frame on the notch theme, overflowing into the island,
// at 60 frames a second (30 while thinking).
class IslandDrop final : public IslandCharacter {
public:
    IslandDrop(QWidget* parent, VelmorMood mood, VelmorForm form, VelmorDropEnvironment& drops)
        : IslandCharacter(parent) {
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
    void setFramesPerSecond(int) override {}
    void setOpacity(double opacity) override { m_drop->setOpacity(opacity); }
    void setMood(VelmorMood mood) {
        m_drop->setMood(mood);
        m_drop->setFps(fpsFor(mood));
    }
    void setForm(VelmorForm form) { m_drop->setForm(form); }

protected:
    void resizeEvent(QResizeEvent* e) override {
        IslandCharacter::resizeEvent(e);
        m_drop->setSize(1.5 * std::min(width(), height()));
    }

private:
    static double fpsFor(VelmorMood mood) { return mood == VelmorMood::Thinking ? 30 : 60; }
    VelmorDropView* m_drop;
};

}  // namespace

ShellCharacter::ShellCharacter(Deps deps) : m_deps(std::move(deps)) {}

ShellCharacter::~ShellCharacter() {
    // The floating character reads the stage until it goes.
    m_floating.reset();
    VelmorStateDrop::setDropFactory({});
    m_deps.drops.setReduceMotion({});
    m_deps.drops.setClock(nullptr);
}

VelmorStage* ShellCharacter::makeStage() {
    VelmorStage::Deps s;
    s.clock = &m_deps.clock;
    s.hour = [] { return QTime::currentTime().hour(); };
    s.untilHour = [](int hour) {
        const QDateTime now = QDateTime::currentDateTime();
        QDateTime at(now.date(), QTime(hour, 0));
        if (at <= now) at = at.addDays(1);
        return static_cast<double>(now.msecsTo(at)) / 1000.0;
    };
    VelmorBoard* board = &m_deps.board;
    VelmorNotch* notch = &m_deps.notch;
    s.needsCount = [board] { return board->needsCount(); };
    s.finishedShown = [board] { return board->finished().has_value(); };
    s.notchWorking = [notch] { return notch->mood() == VelmorNotchMood::Working; };
    // The island's screen: the island window's while it has one, else the primary screen.
    PanelHints* hints = m_hints.get();
    s.fullScreenNow = [this, hints] {
        QScreen* screen = nullptr;
        if (IslandWindowController* w = m_window) screen = w->islandScreen();
        if (!screen) screen = QGuiApplication::primaryScreen();
        return screen && hints->otherFullScreenOn(screen->geometry());
    };
    // Test-only: with the island report folder set, "soon.json" holds the calendar's last answer.
    std::string soonReport;
    if (const char* folder = std::getenv(IslandGeometryReport::kVariable); folder && *folder)
        soonReport = std::string(folder) + "/soon.json";
    s.soon = [calendar = &m_deps.calendar, soonReport,
              answers = std::make_shared<int>(0)](std::function<void(const VelmorStage::Soon&)> answer) {
        calendar->soon([answer = std::move(answer), soonReport, answers](const VelmorCalendar::Soon& soon) {
            VelmorStage::Soon out;
            out.inMeeting = soon.inMeeting;
            out.live = soon.reading;
            for (const auto& [key, kind] : soon.starting) out.starting.push_back({key, kind});
            if (!soonReport.empty()) {
                nlohmann::json j = {
                    {"answers", ++*answers}, {"inMeeting", soon.inMeeting}, {"starting", soon.starting}};
                (void)writeFileAtomic(soonReport, j.dump());
            }
            answer(out);
        });
    };
    s.morningLine = m_deps.morningLine;
    s.log = [](const std::string& line) { appendAppLog(line); };
    m_stage = std::make_unique<VelmorStage>(std::move(s));
    VelmorStage* stage = m_stage.get();
    for (auto signal :
         {&VelmorBoard::approvalChanged, &VelmorBoard::questionChanged, &VelmorBoard::cardsChanged,
          &VelmorBoard::finishedChanged, &VelmorBoard::sessionsChanged}) {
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
        write();
    }
    return stage;
}

void ShellCharacter::jobEnded(const std::string& name, bool ok, bool stopped) {
    if (m_stage) m_stage->jobEnded(name, ok, stopped);
}

std::function<IslandCharacter*(QWidget*)> ShellCharacter::wire(IslandNeighbours& neighbours,
                                                               ShellServices& services) {
    VelmorDropEnvironment* env = &m_deps.drops;
    env->setClock(&m_deps.clock);
    ReduceMotion* reduce = &m_deps.reduceMotion;
    env->setReduceMotion([reduce] { return reduce->on(); });
    reduce->setChanged([env] { env->announce(); });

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

    m_hints = makePanelHints();
    PanelHints* hints = m_hints.get();
    VelmorStage* stage = makeStage();
    neighbours.stageShowing = [stage] { return stage->showing(); };
    QObject::connect(stage, &VelmorStage::showingChanged, &neighbours, &IslandNeighbours::restingChanged);

    VelmorFloating::Deps d;
    d.settings = &m_deps.settings;
    d.hints = m_hints.get();
    d.fullScreenIn = [hints](QScreen* s) { return hints->otherFullScreenOn(s->geometry()); };
    d.reduceMotion = [reduce] { return reduce->on(); };
    d.pointerMoves = makePointerMonitor();
    d.mood = [stage] { return stage->mood(); };
    d.form = [stage] { return stage->form(); };
    d.needsCount = [this] { return m_deps.board.needsCount(); };
    d.finishedFailed = [this]() -> std::optional<bool> {
        if (const auto& f = m_deps.board.finished()) return f->failed;
        return std::nullopt;
    };
    d.working = [this] { return m_deps.board.working(); };
    d.stageShowing = [stage] { return stage->showing(); };
    d.reminderHeld = [this] { return m_moment && m_moment->held(); };
    d.showHeld = [this] {
        if (m_moment) m_moment->showHeld();
    };
    d.bubbleUp = [this] { return m_moment && m_moment->bubbleUp(); };
    d.currentCard = [this]() -> std::optional<VelmorBubbleCard> {
        if (!m_moment || !m_moment->current()) return std::nullopt;
        const VelmorReminderCard& c = *m_moment->current();
        return VelmorBubbleCard{c.id, c.text, c.label.value_or(""), c.title.value_or("")};
    };
    d.bubbleView = [this](const VelmorBubbleCard& card, const VelmorBubbleTail&, bool) -> QWidget* {
        if (!m_moment || !m_moment->current() || m_moment->current()->id != card.id) return nullptr;
        return new VelmorReminderBubbleView(m_moment, *m_moment->current());
    };
    d.bubbleLost = [this] {
        if (m_moment) m_moment->bubbleLost();
    };
    d.openBoardCard = [this] {
        if (IslandController* c = m_deps.notch.controller()) c->openBoardCard();
    };
    auto openPage = [&services](const std::string& page) {
        if (services.sheetShow) services.sheetShow(page);
        if (services.sheetGrow) services.sheetGrow();
        if (services.notchOpenSheet) services.notchOpenSheet();
    };
    d.openChat = [openPage] { openPage("chat"); };
    d.openSettings = [openPage] { openPage("settings"); };
    d.islandFrame = [this]() -> std::optional<QRectF> {
        const VelmorIsland& island = m_deps.island;
        if (island.mode() != IslandMode::Expanded) return std::nullopt;
        QSizeF size(640, 200);
        if (island.view() == IslandView::Card)
            size = QSizeF(640, std::clamp(island.cardHeight() + 52, 120.0, 620.0));
        if (island.view() == IslandView::Page) size = QSizeF(880, 620);
        QRectF frame;
        if (IslandWindowController* w = m_window) {
            if (w->panel() && w->panel()->width() > 0) {
                frame = QRectF(w->panel()->geometry());
            } else if (QScreen* s = w->islandScreen()) {
                frame = QRectF(s->geometry());
            }
        }
        if (frame.isNull()) return std::nullopt;
        return QRectF(frame.center().x() - size.width() / 2, frame.top(), size.width(), size.height());
    };
    d.log = [](const std::string& line) { appendAppLog(line); };
    d.drops = env;
    m_floating = std::make_unique<VelmorFloating>(std::move(d));

    VelmorFloating* floating = m_floating.get();
    neighbours.floatingVisible = [floating] { return floating->visible() && !floating->hiddenForIsland(); };
    neighbours.avoidIsland = [floating] { QTimer::singleShot(0, floating, &VelmorFloating::avoidIsland); };
    services.floatingStart = [floating, stage] {
        stage->start();
        floating->start();
    };
    QObject::connect(floating, &VelmorFloating::changed, &neighbours, &IslandNeighbours::restingChanged);
    // The island's mode, view and card height move the panel out of its way.
    VelmorIsland* island = &m_deps.island;
    auto later = [floating] { QTimer::singleShot(0, floating, &VelmorFloating::avoidIsland); };
    QObject::connect(island, &VelmorIsland::modeChanged, floating, later);
    QObject::connect(island, &VelmorIsland::viewChanged, floating, later);
    QObject::connect(island, &VelmorIsland::cardHeightChanged, floating, later);
    QObject::connect(stage, &VelmorStage::moodChanged, floating, [floating] { floating->moodChanged(); });
    QObject::connect(stage, &VelmorStage::showingChanged, floating, [floating] { floating->lookChanged(); });
    for (auto signal :
         {&VelmorBoard::approvalChanged, &VelmorBoard::questionChanged, &VelmorBoard::cardsChanged,
          &VelmorBoard::finishedChanged, &VelmorBoard::sessionsChanged}) {
        QObject::connect(&m_deps.board, signal, floating, [floating] { floating->lookChanged(); });
    }
    QObject::connect(stage, &VelmorStage::formChanged, floating, [floating](VelmorForm form) {
        // The morning letter: the drop does not react to the pointer for a while after it.
        if (form == VelmorForm::Letter) floating->letterShown();
        floating->formChanged();
    });

    return [stage, env](QWidget* parent) -> IslandCharacter* {
        auto* drop = new IslandDrop(parent, stage->mood(), stage->form(), *env);
        QObject::connect(stage, &VelmorStage::moodChanged, drop,
                         [drop](VelmorMood mood) { drop->setMood(mood); });
        QObject::connect(stage, &VelmorStage::formChanged, drop,
                         [drop](VelmorForm form) { drop->setForm(form); });
        return drop;
    };
}

void ShellCharacter::setWindow(IslandWindowController& window) {
    m_window = &window;
}

void ShellCharacter::showReminders(ShellReminders& reminders) {
    m_moment = reminders.moment();
    VelmorFloating* floating = m_floating.get();
    // The bubble rising, falling or changing its card settles the drop; anything else only redraws.
    auto last = std::make_shared<std::pair<bool, std::string>>();
    VelmorReminderMoment* moment = m_moment;
    QObject::connect(moment, &VelmorReminderMoment::changed, floating, [floating, moment, last] {
        std::pair<bool, std::string> now{moment->bubbleUp(), moment->current() ? moment->current()->id : ""};
        if (now != *last) {
            *last = now;
            floating->bubbleChanged();
        } else {
            floating->lookChanged();
        }
    });
}

}  // namespace velmor
