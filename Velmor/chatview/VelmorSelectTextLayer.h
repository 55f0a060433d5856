#pragma once
// Over the chat column: the one message opened with "Select text", as read-only plain text the
// reader selects and copies (Ctrl+C copies plain text only), with Done to close it. Closing hands
// the focus back to the chat field. Main thread.

#include <QWidget>

class QPlainTextEdit;

namespace velmor {

class VelmorChatFocus;
class VelmorSelectText;

class VelmorSelectTextLayer : public QWidget {
    Q_OBJECT
public:
    VelmorSelectTextLayer(VelmorSelectText& model, VelmorChatFocus* focus, QWidget* parent);
    QPlainTextEdit* text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void close();

    VelmorSelectText& m_model;
    VelmorChatFocus* m_focus;
    QPlainTextEdit* m_text = nullptr;
};

}  // namespace velmor
