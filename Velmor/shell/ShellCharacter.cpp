#include "Velmor/shell/ShellCharacter.h"

#include <algorithm>

#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/characterview/VelmorDropEnvironment.h"
#include "Velmor/characterview/VelmorDropView.h"
#include "Velmor/characterview/VelmorFloating.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/island/IslandCharacter.h"
#include "Velmor/island/IslandController.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPanel.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "Velmor/shell/ShellServices.h"
#include "Velmor/ui/VelmorStateDrop.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/panelhints/PanelHints.h"

namespace velmor {

namespace {

// The character's mood for the system's one word: waiting on the user is urgent, running work is
// thinking, and otherwise the drop idles.
VelmorMood moodOf(VelmorNotchMood mood) {
    switch (mood) {
        case VelmorNotchMood::NeedsYou:
            return VelmorMood::Urgent;
        case VelmorNotchMood::Working:
            return VelmorMood::Thinking;
        case VelmorNotchMood::Idle:
            return VelmorMood::Liquid;
    }
    return VelmorMood::Liquid;
}

// The island's drop: drawn at 1.5 times its frame on the notch theme, overflowing into the island,
// at 60 frames a second (30 while thinking).
class IslandDrop final : public IslandCharacter {
public:
    IslandDrop(QWidget* parent, VelmorMood mood) : IslandCharacter(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        VelmorDropView::Spec spec;
        spec.mood = mood;
        spec.theme = VelmorTheme::Notch;
        spec.overflow = 30;
        spec.fps = fpsFor(mood);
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
    VelmorStateDrop::setDropFactory({});
    VelmorDropEnvironment::shared().setReduceMotion({});
    VelmorDropEnvironment::shared().setClock(nullptr);
}

std::function<IslandCharacter*(QWidget*)> ShellCharacter::wire(IslandNeighbours& neighbours,
                                                               ShellServices& services) {
    VelmorDropEnvironment& env = VelmorDropEnvironment::shared();
    env.setClock(&m_deps.clock);
    ReduceMotion* reduce = &m_deps.reduceMotion;
    env.setReduceMotion([reduce] { return reduce->on(); });
    reduce->setChanged([] { VelmorDropEnvironment::shared().announce(); });

    VelmorStateDrop::setDropFactory([](const VelmorStateDrop::DropSpec& s, QWidget* parent) -> QWidget* {
        VelmorDropView::Spec spec;
        spec.mood = s.mood;
        spec.size = s.size;
        spec.moving = s.moving;
        spec.fps = s.fps;
        spec.overflow = s.overflow;
        spec.theme = VelmorTheme::Dark;
        return new VelmorDropView(spec, parent);
    });

    VelmorFloating::Deps d;
    d.settings = &m_deps.settings;
    m_hints = makePanelHints();
    d.hints = m_hints.get();
    PanelHints* hints = m_hints.get();
    d.fullScreenIn = [hints](QScreen* s) { return hints->otherFullScreenOn(s->geometry()); };
    d.reduceMotion = [reduce] { return reduce->on(); };
    d.mood = [this] { return moodOf(m_deps.notch.mood()); };
    d.needsCount = [this] { return m_deps.board.needsCount(); };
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
        if (IslandWindowController* w = m_deps.window ? m_deps.window() : nullptr) {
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
    m_floating = std::make_unique<VelmorFloating>(std::move(d));

    VelmorFloating* floating = m_floating.get();
    neighbours.floatingVisible = [floating] { return floating->visible() && !floating->hiddenForIsland(); };
    neighbours.avoidIsland = [floating] { QTimer::singleShot(0, floating, &VelmorFloating::avoidIsland); };
    services.floatingStart = [floating] { floating->start(); };
    QObject::connect(floating, &VelmorFloating::changed, &neighbours, &IslandNeighbours::restingChanged);
    // The island's mode, view and card height move the panel out of its way.
    VelmorIsland* island = &m_deps.island;
    auto later = [floating] { QTimer::singleShot(0, floating, &VelmorFloating::avoidIsland); };
    QObject::connect(island, &VelmorIsland::modeChanged, floating, later);
    QObject::connect(island, &VelmorIsland::viewChanged, floating, later);
    QObject::connect(island, &VelmorIsland::cardHeightChanged, floating, later);
    QObject::connect(&m_deps.notch, &VelmorNotch::moodChanged, floating,
                     [floating] { floating->moodChanged(); });

    return [this](QWidget* parent) -> IslandCharacter* {
        auto* drop = new IslandDrop(parent, moodOf(m_deps.notch.mood()));
        QObject::connect(&m_deps.notch, &VelmorNotch::moodChanged, drop,
                         [drop](VelmorNotchMood mood) { drop->setMood(moodOf(mood)); });
        return drop;
    };
}

}  // namespace velmor
