#pragma once
// Over the chat column: the one message opened with "Select text", as styled read-only text the
// reader selects and copies (plain text only), under a header that says how, with "Copy all" and
// "Close". Escape and Close hand the keys back to the chat field. The words are those of the
// moment "Select text" was chosen; another message gets a fresh text view. Main thread.

#include <QWidget>
#include <functional>
#include <string>

class QLabel;

namespace velmor {

class VelmorReadOnlyTextView;
class VelmorSelectText;

class VelmorSelectTextLayer : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kFinished = "Select any part. Ctrl+C copies it. Escape closes.";
    static constexpr const char* kPartial =
        "Still being written: these are the words so far. Ctrl+C copies what you select.";

    // `copy` puts plain text on the clipboard.
    VelmorSelectTextLayer(VelmorSelectText& model, std::function<void(const std::string&)> copy,
                          QWidget* parent);
    VelmorReadOnlyTextView* text() const { return m_text; }
    QLabel* hint() const { return m_hint; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();

    VelmorSelectText& m_model;
    std::function<void(const std::string&)> m_copy;
    QLabel* m_hint = nullptr;
    VelmorReadOnlyTextView* m_text = nullptr;
    std::string m_shownId;
};

}  // namespace velmor
