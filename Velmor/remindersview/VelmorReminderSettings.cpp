/*
 * Builds two switches and a row of durations from the stored reminder values. Starting values come
 * from ReminderRecords; a flipped switch goes through VelmorReminderMoment, while a picked
 * duration is written straight to the records. The handlers hold both as plain pointers, so the
 * two objects must outlive this widget.
 */
#include "Velmor/remindersview/VelmorReminderSettings.h"

#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include "Velmor/reminders/ReminderRecords.h"
#include "Velmor/reminders/VelmorReminderMoment.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkChoice.h"
#include "Velmor/ui/VelmorInkRow.h"

namespace velmor {
namespace {

// `changed` runs on every change of state, whether by a click or by code calling setChecked later;
// setting the state it already has runs nothing. The box is also the connection's context, so the
// handler goes away with it.
QCheckBox* reminderSwitch(bool on, std::function<void(bool)> changed) {
    auto* box = new QCheckBox;
    box->setChecked(on);  // before the connection: making the block writes nothing
    box->setAccessibleName("switch");
    QObject::connect(box, &QCheckBox::toggled, box, std::move(changed));
    return box;
}

}  // namespace

VelmorReminderSettings::VelmorReminderSettings(ReminderRecords* records, VelmorReminderMoment* moment,
                                               QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(18);
    m_on = reminderSwitch(records->enabled(), [moment](bool on) { moment->setEnabled(on); });
    layout->addWidget(new VelmorInkRow("Reminders reach you",
                                       "At their time your desktop shows each one, even when Velmor is "
                                       "closed. When Velmor is open it changes "
                                       "shape and says it in a bubble beside it, or the desktop shows it if "
                                       "Velmor is off the screen. Default: on.",
                                       m_on));
    m_sound = reminderSwitch(records->soundOn(), [moment](bool on) { moment->setSoundOn(on); });
    layout->addWidget(new VelmorInkRow(
        "A soft chime", "A short, quiet sound with the bubble. Never during a call. Default: on.", m_sound));

    // The caption, the choices and the note sit in a layout of their own, 10 pixels apart, so that
    // they read as one block among rows 18 pixels apart.
    auto* group = new QVBoxLayout;
    group->setSpacing(10);
    group->addWidget(inkLabel("How long the bubble stays", systemFont(13, QFont::Medium), VelmorInk::text(),
                              InkLabel{.wrap = true, .yields = true}));
    std::vector<VelmorInkChoice::Option> options;
    // Each option pairs its caption with the plain number that is stored: 20 gives "20 s" and the
    // value 20.
    for (int s : VelmorReminderMoment::kSecondsChoices) options.push_back({QString("%1 s").arg(s), s});
    // A stored value outside the choices marks none and stays as it is until one is picked.
    m_seconds = new VelmorInkChoice(options, records->cardSeconds(), [this, records](const QVariant& v) {
        // Runs on a pick, when m_seconds has long been assigned. The value is stored first and
        // then marked as selected.
        records->setCardSeconds(v.toInt());
        m_seconds->setSelected(v);
    });
    group->addWidget(m_seconds);
    group->addWidget(inkLabel("Then it folds and the reminder waits in Today. Default: 20 seconds.",
                              systemFont(11.5), VelmorInk::faint(), InkLabel{.wrap = true, .yields = true}));
    layout->addLayout(group);
}

}  // namespace velmor
