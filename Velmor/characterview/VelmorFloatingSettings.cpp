/*
 * Keeps the floating character's preferences in a QSettings store that must outlive this object.
 * Getters check the stored type before using a value, since a file may hand back text where a
 * number or boolean was written. The on, hide-until and size setters write first and then queue
 * their callback, so whoever it wakes reads the new value. Saving a spot queues nothing.
 */
#include "Velmor/characterview/VelmorFloatingSettings.h"

#include <cmath>

#include <QSettings>
#include <QTimer>
#include <QVariantList>
#include <QVariantMap>

#include "Velmor/core/SettingsKeys.h"

namespace velmor {

namespace {

// A number as the settings file gives it back: a number, or the text of one (INI keeps text).
std::optional<double> number(const QVariant& v) {
    // Other types, booleans included, leave ok false and give none. Text such as " 12.5 " reads as
    // 12.5, while "nan" parses but is turned away by the finite check.
    bool ok = false;
    double d = 0;
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Int ||
        v.typeId() == QMetaType::LongLong) {
        d = v.toDouble(&ok);
    } else if (v.typeId() == QMetaType::QString) {
        d = v.toString().trimmed().toDouble(&ok);
    }
    if (!ok || !std::isfinite(d)) return std::nullopt;
    return d;
}

}  // namespace

// The zero timer runs the callback from the event loop, after the setter's caller has finished.
// The lambda holds its own copy, so replacing the member later does not alter a call already
// queued.
void VelmorFloatingSettings::post(const std::function<void()>& f) const {
    if (f) QTimer::singleShot(0, [f] { f(); });
}

bool VelmorFloatingSettings::on() const {
    const QVariant v = m_settings.value(defaults::kFloatingOn);
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    // The INI file gives a stored boolean back as its word.
    if (v.typeId() == QMetaType::QString && v.toString() == "false") return false;
    // A missing key or any other value counts as on.
    return true;
}

void VelmorFloatingSettings::setOn(bool on) {
    m_settings.setValue(defaults::kFloatingOn, on);
    post(refresh);
}

VelmorFloatingSize VelmorFloatingSettings::size() const {
    const QVariant v = m_settings.value(defaults::kFloatingSize);
    return v.typeId() == QMetaType::QString && v.toString() == "small" ? VelmorFloatingSize::Small
                                                                       : VelmorFloatingSize::Medium;
}

void VelmorFloatingSettings::setSize(VelmorFloatingSize size) {
    m_settings.setValue(defaults::kFloatingSize, size == VelmorFloatingSize::Small ? "small" : "medium");
    post(resize);
}

std::optional<double> VelmorFloatingSettings::hiddenUntil() const {
    return number(m_settings.value(defaults::kFloatingHiddenUntil));
}

// None and non-finite values both remove the key, so hiddenUntil then returns none. The refresh is
// posted in either case.
void VelmorFloatingSettings::setHiddenUntil(std::optional<double> seconds) {
    if (seconds && std::isfinite(*seconds)) {
        m_settings.setValue(defaults::kFloatingHiddenUntil, *seconds);
    } else {
        m_settings.remove(defaults::kFloatingHiddenUntil);
    }
    post(refresh);
}

// The store holds one map from display name to a list of x and y. An entry [24, "16"] gives (24,
// 16); a wrong length or one unreadable number drops the whole spot.
std::optional<VelmorPoint> VelmorFloatingSettings::spot(const std::string& display) const {
    const QVariant all = m_settings.value(defaults::kFloatingSpots);
    if (all.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariant entry = all.toMap().value(QString::fromStdString(display));
    if (entry.typeId() != QMetaType::QVariantList) return std::nullopt;
    const QVariantList xy = entry.toList();
    if (xy.size() != 2) return std::nullopt;
    const auto x = number(xy[0]);
    const auto y = number(xy[1]);
    if (!x || !y) return std::nullopt;
    return VelmorPoint{*x, *y};
}

void VelmorFloatingSettings::save(VelmorPoint spot, const std::string& display) {
    // The whole map is read, changed and written back, so the spots of other displays survive. A
    // stored value that is not a map is replaced by a new one.
    const QVariant all = m_settings.value(defaults::kFloatingSpots);
    QVariantMap map = all.typeId() == QMetaType::QVariantMap ? all.toMap() : QVariantMap{};
    map.insert(QString::fromStdString(display), QVariantList{spot.x, spot.y});
    m_settings.setValue(defaults::kFloatingSpots, map);
    // The display saved last is also remembered by itself, which is what screen() returns.
    m_settings.setValue(defaults::kFloatingScreen, QString::fromStdString(display));
}

std::optional<std::string> VelmorFloatingSettings::screen() const {
    const QVariant v = m_settings.value(defaults::kFloatingScreen);
    if (v.typeId() != QMetaType::QString || v.toString().isEmpty()) return std::nullopt;
    return v.toString().toStdString();
}

}  // namespace velmor
