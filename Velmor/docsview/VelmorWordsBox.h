#pragma once
// The user's words for an action: a multi-line field and the send button (Ctrl+Return). The field
// and the button are disabled while the run of the box's key works; the button also while the
// words are blank, unless empty words are allowed. The box never calls the runner itself.

#include <QWidget>
#include <functional>
#include <string>

class QPlainTextEdit;
class QPushButton;

namespace velmor {

class VelmorActions;

class VelmorWordsBox : public QWidget {
    Q_OBJECT
public:
    VelmorWordsBox(std::string key, VelmorActions& actions, QWidget* parent = nullptr);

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
    void send();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void refresh();

    std::string m_key;
    VelmorActions& m_actions;
    QPlainTextEdit* m_editor = nullptr;
    QPushButton* m_send = nullptr;
    bool m_allowEmpty = false;
    std::function<void(const std::string&)> m_action;
};

}  // namespace velmor
