/*
 * Reads and writes the reminder settings through one QSettings object that it does not own and
 * that must outlive it. Getters look at the stored type before converting, because QVariant would
 * otherwise turn unsuitable values into plausible ones. The shown and handed maps share keysOf()
 * for reading and stamp() for writing, so both follow the same rules for age and for bad entries.
 */
#include "Velmor/reminders/ReminderRecords.h"

#include <QSettings>
#include <QVariantMap>

#include "Velmor/core/SettingsKeys.h"
#include "Velmor/core/VariantNumber.h"

namespace velmor {

bool ReminderRecords::flag(const char* key, bool fallback) const {
    // INI keeps a Boolean as the text "true" or "false"; any other text is the wrong type.
    const QVariant v = m_settings->value(key);
    if (v.typeId() == QMetaType::Bool) return v.toBool();
    if (v.typeId() == QMetaType::QString) {
        const QString text = v.toString();
        if (text == "true") return true;
        if (text == "false") return false;
    }
    return fallback;
}

bool ReminderRecords::enabled() const {
    return flag(defaults::kRemindersOn, true);
}
void ReminderRecords::setEnabled(bool on) {
    m_settings->setValue(defaults::kRemindersOn, on);
}
bool ReminderRecords::soundOn() const {
    return flag(defaults::kReminderSound, true);
}
void ReminderRecords::setSoundOn(bool on) {
    m_settings->setValue(defaults::kReminderSound, on);
}

// The number may come back as an integer or, from an INI file, as text. Text must convert as a
// whole: "35" gives 35, while "35s" gives the default of 20.
int ReminderRecords::cardSeconds() const {
    const QVariant v = m_settings->value(defaults::kReminderSeconds);
    if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong) return v.toInt();
    if (v.typeId() == QMetaType::QString) {
        bool ok = false;
        const int n = v.toString().toInt(&ok);
        if (ok) return n;
    }
    return kDefaultCardSeconds;
}

void ReminderRecords::setCardSeconds(int seconds) {
    m_settings->setValue(defaults::kReminderSeconds, seconds);
}

// One value that is not a number makes the whole set empty, not just that entry. A missing key has
// no map type and is empty too.
std::set<std::string> ReminderRecords::keysOf(const char* key) const {
    const QVariant v = m_settings->value(key);
    if (v.typeId() != QMetaType::QVariantMap) return {};
    const QVariantMap map = v.toMap();
    std::set<std::string> out;
    for (auto it = map.begin(); it != map.end(); ++it) {
        if (!isNumericVariant(*it)) return {};
        out.insert(it.key().toStdString());
    }
    return out;
}

std::set<std::string> ReminderRecords::shownIDs() const {
    return keysOf(defaults::kReminderShown);
}
std::set<std::string> ReminderRecords::handedIDs() const {
    return keysOf(defaults::kReminderHanded);
}

// Unlike keysOf(), this skips bad entries one by one and keeps the rest, so the next write leaves
// a map that reads again. A stored value that is not a map is replaced.
void ReminderRecords::stamp(const char* key, const std::vector<std::string>& ids, double now) {
    QVariantMap map;
    const QVariant v = m_settings->value(key);
    if (v.typeId() == QMetaType::QVariantMap) {
        const QVariantMap old = v.toMap();
        for (auto it = old.begin(); it != old.end(); ++it) {
            if (isNumericVariant(*it)) map.insert(it.key(), it->toDouble());
        }
    }
    // Added after the old entries, so an identifier already present takes the new time.
    for (const auto& id : ids) map.insert(QString::fromStdString(id), now);
    // erase() returns the next entry, so the loop advances just once either way. With now at
    // 1000000 the limit is 395200: an entry at 395200 goes, one at 395201 stays.
    for (auto it = map.begin(); it != map.end();) {
        it = it->toDouble() > now - kKeepSeconds ? std::next(it) : map.erase(it);
    }
    m_settings->setValue(key, map);
}

void ReminderRecords::markShown(const std::vector<std::string>& ids, double now) {
    stamp(defaults::kReminderShown, ids, now);
}

void ReminderRecords::markHanded(const std::vector<std::string>& ids, double now) {
    stamp(defaults::kReminderHanded, ids, now);
}

// Only a byte array counts, the type setLatersData() stores; the JSON itself is not checked here.
std::string ReminderRecords::latersData() const {
    const QVariant v = m_settings->value(defaults::kReminderLaters);
    if (v.typeId() != QMetaType::QByteArray) return {};
    return v.toByteArray().toStdString();
}

void ReminderRecords::setLatersData(const std::string& json) {
    m_settings->setValue(defaults::kReminderLaters, QByteArray::fromStdString(json));
}

void ReminderRecords::removeLaters() {
    m_settings->remove(defaults::kReminderLaters);
}

void ReminderRecords::sync() {
    m_settings->sync();
}

}  // namespace velmor
