#pragma once
// The select-text layer's text: read-only, selectable styled text in its own scroll area, which
// takes the keys the moment it is shown. Ctrl+C copies the selection and Ctrl+A selects all
// (only with Ctrl alone held); Escape runs `close`. Its menu holds only "Copy" and "Select All",
// and every copy puts plain text on the clipboard, never styled text. Main thread.

#include <QTextEdit>
#include <functional>

namespace velmor {

class VelmorReadOnlyTextView : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int kSideInset = 17;
    static constexpr int kEndInset = 8;

    explicit VelmorReadOnlyTextView(QWidget* parent = nullptr);

    void setClose(std::function<void()> close) { m_close = std::move(close); }
    // The menu the view shows, whatever was clicked; the caller owns it.
    QMenu* makeMenu();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void showEvent(QShowEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    std::function<void()> m_close;
};

}  // namespace velmor
