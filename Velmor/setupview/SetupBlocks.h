#pragma once
// The pieces every setup step is drawn from: the shape of its texts, a problem line, a
// success line, the row of the main button and the skip button, a small link-like button, one
// answer of a multiple-choice question and a labelled text area that grows as it fills. Fixed
// point sizes and hex colours of their own, set on each piece, so they read the same whatever
// palette the application runs with. Main thread.

#include <QPlainTextEdit>
#include <QString>
#include <QWidget>
#include <functional>

#include "Velmor/ui/InkText.h"

class QAbstractButton;
class QLabel;

namespace velmor {

namespace setupblocks {

// The shape of setup's texts for inkLabel: they wrap, and a person can select a path or a command
// in them and copy it. A lead paragraph is systemFont(13.5) in #DDD7CC, a quiet note
// systemFont(12) in VelmorInk::dim(), small print under a row systemFont(11) in VelmorInk::faint().
constexpr InkLabel kSetupText{.wrap = true, .selectable = true};
// A problem line: the "exclamationmark.circle" symbol and the text, amber.
QWidget* warn(const QString& text, QWidget* parent);
// A success line: the "checkmark.circle.fill" symbol and the text, green.
QWidget* ok(const QString& text, QWidget* parent);
// The skip button: its title alone, quiet, with 6 points at each side.
QAbstractButton* skipButton(const QString& title, std::function<void()> skip, QWidget* parent);
// The bottom row of a step: the main action as a primary button (when `main` is not empty), then
// the skip button (when `skip` is given). 4 points above the row either way.
QWidget* buttons(const QString& main, std::function<void()> run, bool enabled, const QString& skipTitle,
                 std::function<void()> skip, QWidget* parent);
// A secondary link: a system symbol and the title, small and quiet.
QAbstractButton* small(const QString& title, const QString& symbol, std::function<void()> action,
                       QWidget* parent);
// One answer of a multiple-choice question: filled and dark-lettered while selected.
QAbstractButton* choice(const QString& title, bool selected, std::function<void()> action, QWidget* parent);

// The text area of `field`: at least `lines` lines high and at most max(lines, 6), growing with
// what is typed (wrapped lines count); beyond that it scrolls.
class SetupField : public QPlainTextEdit {
    Q_OBJECT
public:
    SetupField(int lines, QWidget* parent = nullptr);
    int lines() const { return m_lines; }
    int shownLines() const { return m_shown; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    void fit();
    int m_lines;
    int m_shown;
};

// A label over a SetupField that starts with `text`; `edited` gets every change as it is typed.
QWidget* field(const QString& label, const QString& text, int lines,
               std::function<void(const QString&)> edited, SetupField** edit, QWidget* parent);

}  // namespace setupblocks

}  // namespace velmor
