/*
 * Stores the island's shared state and tells listeners when it really changes. Most setters follow
 * one order: return if the value is equal, store it, save it if it is a preference, emit the
 * specific signal, then emit changed(). Slots therefore read the new value already, and setting
 * the same value twice is silent. The notch and close-time setters store without a signal.
 */
#include "Velmor/island/VelmorIsland.h"

#include <QSettings>
#include <QString>

namespace velmor {

VelmorIsland::VelmorIsland(QSettings* settings, QObject* parent) : QObject(parent), m_settings(settings) {
    if (!m_settings) {
        return;
    }
    // Only a stored Boolean counts; QSettings INI keeps "true"/"false" text for Booleans, so any
    // other text is another type and is left alone.
    const QVariant hover = m_settings->value(kOpenOnHoverKey);
    if (hover.isValid()) {
        const QString text = hover.toString();
        if (hover.typeId() == QMetaType::Bool || text == "true" || text == "false") {
            m_openOnHover = hover.toBool();
            // Writes the accepted value back as a real Boolean, so "true" kept as text is
            // normalised. With no accepted value the default of false stays and the store is
            // untouched.
            m_settings->setValue(kOpenOnHoverKey, m_openOnHover);
        }
    }
    const QVariant display = m_settings->value(kIslandDisplayKey);
    if (display.isValid()) {
        m_display = IslandDisplayChoice::fromStorage(display.toString().toStdString());
        // Writes back the parsed choice's own storage form, so the stored text and m_display agree
        // from here on.
        m_settings->setValue(kIslandDisplayKey, QString::fromStdString(m_display.storageValue()));
    }
}

// The old mode is kept for the signal because mode() already returns the new one when slots run.
void VelmorIsland::setMode(IslandMode mode) {
    if (mode == m_mode) {
        return;
    }
    const IslandMode old = m_mode;
    m_mode = mode;
    emit modeChanged(old, mode);
    emit changed();
}

void VelmorIsland::setView(IslandView view, bool animated) {
    if (view == m_view) {
        return;
    }
    const IslandView old = m_view;
    m_view = view;
    emit viewChanged(old, view, animated);
    emit changed();
}

void VelmorIsland::setPinned(bool pinned) {
    if (pinned == m_pinned) {
        return;
    }
    m_pinned = pinned;
    emit pinnedChanged(pinned);
    emit changed();
}

void VelmorIsland::setMenuUp(bool up) {
    if (up == m_menuUp) {
        return;
    }
    m_menuUp = up;
    emit menuUpChanged(up);
    emit changed();
}

// Compared exactly, so 120 to 120.5 is announced, while a listener that sets the same height again
// ends the round here.
void VelmorIsland::setCardHeight(double height) {
    if (height == m_cardHeight) {
        return;
    }
    m_cardHeight = height;
    emit cardHeightChanged(height);
    emit changed();
}

// Stores all three together and emits nothing, so no view can redraw with half of them updated.
// The caller uses announce() once the placement is complete.
void VelmorIsland::setNotch(bool hasNotch, double width, double height) {
    m_hasNotch = hasNotch;
    m_notchWidth = width;
    m_notchHeight = height;
}

void VelmorIsland::setCloseTime(std::optional<double> at, double delay) {
    m_closesAt = at;
    m_closeDelay = delay;
}

void VelmorIsland::setOpenOnHover(bool on) {
    if (on == m_openOnHover) {
        return;
    }
    m_openOnHover = on;
    // Saved before the signals, so a slot that reads the settings finds the new value.
    if (m_settings) {
        m_settings->setValue(kOpenOnHoverKey, on);
    }
    emit openOnHoverChanged(on);
    emit changed();
}

void VelmorIsland::setIslandDisplay(const IslandDisplayChoice& choice) {
    if (choice == m_display) {
        return;
    }
    m_display = choice;
    if (m_settings) {
        m_settings->setValue(kIslandDisplayKey, QString::fromStdString(choice.storageValue()));
    }
    emit islandDisplayChanged();
    emit changed();
}

}  // namespace velmor
