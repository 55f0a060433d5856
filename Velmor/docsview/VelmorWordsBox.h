#pragma once
// The user's words for an action: a multi-line field, the Talk button and the send button
// (Ctrl+Return). The field and both buttons are disabled while the run of the box's key works; the
// send button also while the words are blank (unless empty words are allowed) and while voice input
// fills this box. Talk starts the app's voice input into this field; where it cannot start, the
// reason shows under this box only. The box never calls the runner itself.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <string>

#include "Velmor/docs/VelmorTalkInput.h"

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velmor {

class VelmorActions;

class VelmorWordsBox : public QWidget {
    Q_OBJECT
public:
    // Voice input goes through `talk`, by default the app's shared one.
    VelmorWordsBox(std::string key, VelmorActions& actions, QWidget* parent = nullptr);
    ~VelmorWordsBox() override;

    void setPlaceholder(const QString& text);
    void setSendTitle(const QString& title);
    void setAllowEmpty(bool allow);
    // What the send button does, with the words exactly as typed.
    void setAction(std::function<void(const std::string& words)> action);

    std::string words() const;
    // Puts words into the field (when they differ, so the caret stays while typing).
    void setWords(const std::string& words);
    bool canSend() const;
    QPlainTextEdit* editor() const { return m_editor; }
    QPushButton* sendButton() const { return m_send; }
    QPushButton* talkButton() const { return m_talk; }
    // Why voice input did not start for this box; hidden otherwise.
    QLabel* voiceReason() const { return m_reason; }
    void setTalk(VelmorTalkInput* talk);
    // Voice input is filling this box.
    bool listening() const;
    void send();
    void talk();
    // Ends voice input aimed at this box, without sending.
    void stopTalking();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void refresh();
    // The field's look: brighter while it listens, its edge glowing with the voice's level.
    void refreshEdge();
    bool mine() const;
    bool working() const;

    std::string m_key;
    VelmorActions& m_actions;
    QPointer<VelmorTalkInput> m_voice;
    QMetaObject::Connection m_voiceWatch, m_levelWatch;
    // No voice service at all and Talk was pressed here.
    bool m_noVoice = false;
    // Voice input was started from this box and has not ended.
    bool m_startedHere = false;
    int m_talkLook = -1;
    QPlainTextEdit* m_editor = nullptr;
    QPushButton* m_talk = nullptr;
    QLabel* m_reason = nullptr;
    QPushButton* m_send = nullptr;
    bool m_allowEmpty = false;
    std::function<void(const std::string&)> m_action;
};

}  // namespace velmor
