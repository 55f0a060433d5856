#pragma once
// The one shared record of what the island panel is now: its size state, the expanded view, what
// holds it open from the user's side, the card height, the notch of its screen, the running close
// countdown and the two preferences that shape it. The window controller is the only writer of
// `mode`; views and the pointer tracking read it and redraw on its signals. Main thread only.

#include <QObject>
#include <QSizeF>
#include <optional>

#include "Velmor/core/SettingsKeys.h"
#include "Velmor/island/IslandDisplayChoice.h"
#include "Velmor/island/IslandMode.h"
#include "Velmor/island/IslandView.h"

class QSettings;

namespace velmor {

class VelmorIsland : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kOpenOnHoverKey = defaults::kOpenOnHover;
    static constexpr const char* kIslandDisplayKey = defaults::kIslandDisplay;

    // Reads the two preferences from `settings` (none: no preferences are read or written).
    explicit VelmorIsland(QSettings* settings = nullptr, QObject* parent = nullptr);

    IslandMode mode() const { return m_mode; }
    IslandView view() const { return m_view; }
    bool isPinned() const { return m_pinned; }
    bool menuUp() const { return m_menuUp; }
    double cardHeight() const { return m_cardHeight; }
    double notchWidth() const { return m_notchWidth; }
    double notchHeight() const { return m_notchHeight; }
    bool hasNotch() const { return m_hasNotch; }
    // The panel's size on its screen: 880 x 620, less where the screen's available area is smaller.
    QSizeF panelSize() const { return m_panelSize; }
    std::optional<double> closesAt() const { return m_closesAt; }
    double closeDelay() const { return m_closeDelay; }
    bool openOnHover() const { return m_openOnHover; }
    const IslandDisplayChoice& islandDisplay() const { return m_display; }
    bool pageOpen() const { return m_mode == IslandMode::Expanded && m_view == IslandView::Page; }

    // Written by the window controller only.
    void setMode(IslandMode mode);
    void setView(IslandView view, bool animated = true);
    void setPinned(bool pinned);
    void setMenuUp(bool up);
    void setCardHeight(double height);
    // Written when the island is placed on a screen; announced by `changed` only.
    void setNotch(bool hasNotch, double width, double height);
    void setPanelSize(QSizeF size) { m_panelSize = size; }
    // Plain fields read by the countdown bar on its own timer: no signal.
    void setCloseTime(std::optional<double> at, double delay);
    void setOpenOnHover(bool on);
    void setIslandDisplay(const IslandDisplayChoice& choice);

    // Asks every view that draws from the island to redraw (after a move to another screen).
    void announce() { emit changed(); }

signals:
    void modeChanged(velmor::IslandMode from, velmor::IslandMode to);
    void viewChanged(velmor::IslandView from, velmor::IslandView to, bool animated);
    void pinnedChanged(bool pinned);
    void menuUpChanged(bool up);
    void cardHeightChanged(double height);
    void openOnHoverChanged(bool on);
    void islandDisplayChanged();
    // Any change of a published field or of the notch.
    void changed();

private:
    QSettings* m_settings = nullptr;
    IslandMode m_mode = IslandMode::Hidden;
    IslandView m_view = IslandView::Home;
    bool m_pinned = false;
    bool m_menuUp = false;
    double m_cardHeight = 120;
    double m_notchWidth = 184;
    double m_notchHeight = 32;
    bool m_hasNotch = true;
    QSizeF m_panelSize{880, 620};
    std::optional<double> m_closesAt;
    double m_closeDelay = 15;
    bool m_openOnHover = false;
    IslandDisplayChoice m_display;
};

}  // namespace velmor
