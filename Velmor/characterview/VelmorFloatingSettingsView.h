#pragma once
// The floating character's section of the settings page: the on switch, "Hidden until …" while
// the person has hidden it for a while (the switch then stands off, and turning it on shows it
// again at once), a warning while the character is off and desktop notifications reach no one, and
// the size choice. It owns its state,
// taken from the stored preferences when it is made, and writes each change back through
// VelmorFloatingSettings (which refreshes or resizes the panel). Main thread.

#include <functional>

#include <QAbstractButton>
#include <QWidget>

#include "Velmor/characterview/VelmorFloatingSettings.h"

class QLabel;
class QSettings;
class QVBoxLayout;

namespace velmor {

class VelmorInkChoice;
class VelmorInkNotice;

// A small switch-style toggle drawn as a pill with a knob.
class VelmorFloatingSwitch : public QAbstractButton {
    Q_OBJECT
public:
    explicit VelmorFloatingSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {32, 18}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

class VelmorFloatingSettingsView : public QWidget {
    Q_OBJECT
public:
    enum class NoticeAccess { Unknown, Granted, Denied };
    struct Deps {
        VelmorFloatingSettings* settings = nullptr;
        // Asks whether desktop notifications reach the user; the answer may come later. Unset while
        // no notice centre is in use.
        std::function<void(std::function<void(NoticeAccess)>)> noticeAccess;
        // Seconds since 1970, the clock the hide-until time is kept in.
        std::function<double()> wallNow;
    };

    explicit VelmorFloatingSettingsView(Deps deps, QWidget* parent = nullptr);

    bool on() const { return m_on; }
    VelmorFloatingSize size() const { return m_size; }
    bool noticesOff() const { return m_noticesOff; }
    VelmorFloatingSwitch* onSwitch() const { return m_switch; }
    VelmorInkChoice* sizeChoice() const { return m_choice; }
    // The warning, when it shows.
    VelmorInkNotice* warning() const { return m_warning; }
    // "Hidden until …", shown while the character is hidden for a while.
    QLabel* hiddenLine() const { return m_hidden; }

    void setOn(bool on);
    void pickSize(VelmorFloatingSize size);

protected:
    void showEvent(QShowEvent* e) override;

private:
    void lookAtNotices();
    void updateWarning();
    // Reads the hide-until time again: the switch and the "Hidden until" line follow it.
    void updateHidden();

    Deps m_deps;
    bool m_on;
    VelmorFloatingSize m_size;
    bool m_noticesOff = false;
    VelmorFloatingSwitch* m_switch = nullptr;
    VelmorInkChoice* m_choice = nullptr;
    VelmorInkNotice* m_warning = nullptr;
    QLabel* m_hidden = nullptr;
    QVBoxLayout* m_layout = nullptr;
    int m_asked = 0;
};

}  // namespace velmor
