#pragma once
// The floating character's stored preferences: shown or not, its size, a hide-until time and the
// spot saved per display (the panel's bottom-left corner from its display's bottom-left, y up).
// Every read goes to the settings file and falls back to the default on a missing or mistyped
// value. Setters that change what the panel shows post `changed` (refresh) or `resized` to the
// main loop, so the panel reads the new value. Main thread only.

#include <functional>
#include <optional>
#include <string>

#include "Velmor/character/VelmorPoint.h"

class QSettings;

namespace velmor {

enum class VelmorFloatingSize { Small, Medium };

class VelmorFloatingSettings {
public:
    explicit VelmorFloatingSettings(QSettings& settings) : m_settings(settings) {}

    bool on() const;
    void setOn(bool on);
    VelmorFloatingSize size() const;
    void setSize(VelmorFloatingSize size);
    // Seconds since 1970; none when absent or not a finite number.
    std::optional<double> hiddenUntil() const;
    void setHiddenUntil(std::optional<double> seconds);
    std::optional<VelmorPoint> spot(const std::string& display) const;
    void save(VelmorPoint spot, const std::string& display);
    std::optional<std::string> screen() const;

    // Posted after on or hiddenUntil changed, and after size changed.
    std::function<void()> refresh;
    std::function<void()> resize;

    static double side(VelmorFloatingSize size) { return size == VelmorFloatingSize::Small ? 89.6 : 128; }

private:
    void post(const std::function<void()>& f) const;
    QSettings& m_settings;
};

}  // namespace velmor
