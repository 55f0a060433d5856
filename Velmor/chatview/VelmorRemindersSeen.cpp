#include "Velmor/chatview/VelmorRemindersSeen.h"

#include <QSettings>
#include <QStringList>
#include <algorithm>

#include "Velmor/core/SettingsKeys.h"

namespace velmor {

VelmorRemindersSeen::VelmorRemindersSeen(QSettings& settings) : m_settings(settings) {}

const std::vector<std::string>& VelmorRemindersSeen::names() {
    if (m_read) return m_names;
    m_read = true;
    const QVariant stored = m_settings.value(defaults::kRemindersSeen);
    // A list of texts only. The settings file cannot tell a list of one text from a lone text, so
    // that reads as a list of one; a number or a list holding anything else counts as nothing.
    if (stored.typeId() == QMetaType::QString) {
        m_names.push_back(stored.toString().toStdString());
        return m_names;
    }
    if (stored.typeId() != QMetaType::QStringList && stored.typeId() != QMetaType::QVariantList)
        return m_names;
    const QVariantList items = stored.toList();
    for (const QVariant& item : items) {
        if (item.typeId() != QMetaType::QString) {
            m_names.clear();
            return m_names;
        }
        m_names.push_back(item.toString().toStdString());
    }
    if (m_names.size() > kLimit) m_names.erase(m_names.begin(), m_names.end() - kLimit);
    return m_names;
}

bool VelmorRemindersSeen::holds(const std::string& name) {
    const auto& all = names();
    return std::find(all.begin(), all.end(), name) != all.end();
}

void VelmorRemindersSeen::add(const std::string& name) {
    if (holds(name)) return;
    m_names.push_back(name);
    if (m_names.size() > kLimit) m_names.erase(m_names.begin(), m_names.end() - kLimit);
    QStringList out;
    out.reserve(static_cast<int>(m_names.size()));
    for (const auto& n : m_names) out << QString::fromStdString(n);
    m_settings.setValue(defaults::kRemindersSeen, out);
}

}  // namespace velmor
