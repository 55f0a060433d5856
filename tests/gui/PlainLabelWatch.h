#pragma once
// Watches every label the widget tests show: each must draw its text as plain text. QLabel's
// default reads any text that looks like markup as rich text, so a path, a link target or a
// model's words in a label could restyle it, hide a part of it or load a picture from disk. A
// label that is not plain text fails the test that showed it. Main thread.

#include <QObject>
#include <QString>

class QLabel;
class QWidget;

namespace velmor::test {

// A label of a test's own, held to plain text as the app's are.
QLabel* plainLabel(const QString& text, QWidget* parent = nullptr);

class PlainLabelWatch : public QObject {
public:
    using QObject::QObject;

    // Why `label` may show rich text, or an empty text when it may not.
    static QString allowedRich(const QLabel* label);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace velmor::test
