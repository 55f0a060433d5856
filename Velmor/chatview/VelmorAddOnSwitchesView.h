#pragma once
// The add-ons the AI has used, as the helper lists them, each with a switch for asking before
// each call to it: a line when the helper did not answer or none was used yet, one row per add-on
// in the helper's order, and the line after a change the helper did not take. A turned switch is
// disabled until the helper has answered, and the list is read again after every change. Shown
// only while the helper link is paired; each time it comes back it starts afresh and reads the
// list when it comes on screen. Main thread.

#include <QWidget>
#include <map>
#include <memory>
#include <string>

class QLabel;
class QVBoxLayout;

namespace velmor {

class ChatHelperLink;
class VelmorAddOnSwitches;
class VelmorSmallSwitch;

class VelmorAddOnSwitchesView : public QWidget {
    Q_OBJECT
public:
    explicit VelmorAddOnSwitchesView(ChatHelperLink& link, QWidget* parent = nullptr);
    ~VelmorAddOnSwitchesView() override;

    // Paired: shown, with fresh state. Not paired: hidden, its state gone.
    void setPaired(bool paired);
    VelmorAddOnSwitches* model() const { return m_model.get(); }
    QLabel* statusLine() const { return m_status; }
    QLabel* failedLine() const { return m_failed; }
    VelmorSmallSwitch* switchOf(const std::string& server) const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sync();

    ChatHelperLink& m_link;
    std::unique_ptr<VelmorAddOnSwitches> m_model;
    bool m_loadAsked = false;
    QLabel* m_status = nullptr;
    QLabel* m_failed = nullptr;
    QWidget* m_rowsBox = nullptr;
    QVBoxLayout* m_rows = nullptr;
    std::map<std::string, VelmorSmallSwitch*> m_switches;
};

}  // namespace velmor
