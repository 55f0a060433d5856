#pragma once
// The words of a new piece of background work: a plain field bound to the shared draft, one to
// four lines high, that takes the keyboard focus a moment after it shows. Return starts the
// piece (when it may start); Shift+Return breaks the line; Escape closes the card.

#include <QPlainTextEdit>

namespace velmor {

class VelmorWork;
class VelmorWorkDraft;

class VelmorWorkField : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kFocusDelayMs = 350;

    VelmorWorkField(VelmorWork& work, VelmorWorkDraft& draft, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fit();

    VelmorWork& m_work;
    VelmorWorkDraft& m_draft;
};

}  // namespace velmor
