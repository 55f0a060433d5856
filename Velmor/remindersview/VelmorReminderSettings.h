#pragma once
// The reminder block of the settings page: whether reminders reach the user, the soft chime, and
// how long the bubble stays. Each change is written at once; the values are read once, when the
// block is made, and building it writes nothing. Main thread.

#include <QWidget>

class QCheckBox;

namespace velmor {

class ReminderRecords;
class VelmorInkChoice;
class VelmorReminderMoment;

class VelmorReminderSettings : public QWidget {
    Q_OBJECT
public:
    VelmorReminderSettings(ReminderRecords* records, VelmorReminderMoment* moment, QWidget* parent = nullptr);

    QCheckBox* onSwitch() const { return m_on; }
    QCheckBox* soundSwitch() const { return m_sound; }
    VelmorInkChoice* seconds() const { return m_seconds; }

private:
    QCheckBox* m_on;
    QCheckBox* m_sound;
    VelmorInkChoice* m_seconds;
};

}  // namespace velmor
