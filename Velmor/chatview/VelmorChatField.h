#pragma once
// The composer's text field: Return sends, Shift+Return breaks the line unless an input method is
// composing, a paste first offers the clipboard to the composer's pictures, and the field grows
// from one to six lines before it scrolls. Plain text only. Main thread.

#include <QPlainTextEdit>
#include <functional>

class QMimeData;

namespace velmor {

class VelmorChatField : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxLines = 6;

    explicit VelmorChatField(QWidget* parent = nullptr);

    // True when the pictures were taken; the text is then not pasted.
    void setPasteHandler(std::function<bool(const QMimeData&)> handler) { m_paste = std::move(handler); }
    bool composing() const { return m_composing; }

signals:
    void submitted();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void fit();

    std::function<bool(const QMimeData&)> m_paste;
    bool m_composing = false;
};

}  // namespace velmor
