/*
 * Decides which needs are hidden from two sources: until-times in the settings and filed keys in
 * memory. Every question reads the settings again through until(), so no second copy has to be
 * kept in step. hide() and fileReadBack() emit changed() last, when a listener that asks again
 * already gets the new answer.
 */
#include "Velmor/summary/VelmorNotNow.h"

#include <QSettings>
#include <QVariantMap>
#include <algorithm>

#include "Velmor/core/AppLog.h"
#include "Velmor/core/SettingsKeys.h"
#include "Velmor/core/VariantNumber.h"

namespace velmor {
namespace {

double seconds(VelmorNotNow::Time t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

}  // namespace

VelmorNotNow::VelmorNotNow(QSettings& settings, QObject* parent) : QObject(parent), m_settings(settings) {}

std::vector<std::pair<std::string, double>> VelmorNotNow::until() const {
    const QVariant raw = m_settings.value(defaults::kNotNow);
    if (raw.typeId() != QMetaType::QVariantMap) return {};
    const QVariantMap map = raw.toMap();
    std::vector<std::pair<std::string, double>> out;
    for (auto it = map.begin(); it != map.end(); ++it) {
        // One value that is not a number discards the whole map, including its good entries.
        if (!isNumericVariant(it.value())) return {};
        out.emplace_back(it.key().toStdString(), it.value().toDouble());
    }
    return out;
}

void VelmorNotNow::hide(const std::string& key, Time now) {
    const double at = seconds(now);
    // The map is built anew from the entries still running, which is how expired ones leave the
    // settings.
    QVariantMap kept;
    for (const auto& [k, t] : until()) {
        if (t > at) kept.insert(QString::fromStdString(k), t);
    }
    // Inserted after the copy, so a key already put off gets the new time: hidden at 1000, it
    // returns at 260200.
    kept.insert(QString::fromStdString(key), at + static_cast<double>(kPutOffSeconds));
    m_settings.setValue(defaults::kNotNow, kept);
    appendAppLog("Velmor needs: not now " + key + " (back in " + std::to_string(kPutOffSeconds / 86400) +
                 " days)");
    emit changed();
}

bool VelmorNotNow::hidden(const std::string& key, Time now) const {
    // A filed key has no until-time and stays hidden whatever `now` is.
    if (m_filedKeys.count(key)) return true;
    const double at = seconds(now);
    for (const auto& [k, t] : until()) {
        if (k == key && at < t) return true;
    }
    return false;
}

std::vector<std::string> VelmorNotNow::hiddenKeys(Time now) const {
    const double at = seconds(now);
    std::vector<std::string> out;
    for (const auto& [k, t] : until()) {
        if (t > at) out.push_back(k);
    }
    out.insert(out.end(), m_filedKeys.begin(), m_filedKeys.end());
    std::sort(out.begin(), out.end());
    return out;
}

void VelmorNotNow::fileReadBack(const std::string& key, const std::optional<std::string>& number) {
    m_filedKeys.insert(key);
    // Numbers keep the order of filing, and a repeated one is not added twice.
    if (number && std::find(m_filedNumbers.begin(), m_filedNumbers.end(), *number) == m_filedNumbers.end()) {
        m_filedNumbers.push_back(*number);
    }
    emit changed();
}

}  // namespace velmor
