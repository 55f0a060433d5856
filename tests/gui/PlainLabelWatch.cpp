#include "tests/gui/PlainLabelWatch.h"

#include <gtest/gtest.h>
#include <QEvent>
#include <QLabel>
#include <QPixmap>
#include <QStringList>

namespace velmor::test {

namespace {

// Where a label sits: its class and name, then its parents' names.
QString placeOf(const QObject* object) {
    QString place = QString::fromUtf8(object->metaObject()->className());
    if (!object->objectName().isEmpty()) place += " \"" + object->objectName() + "\"";
    for (const QObject* up = object->parent(); up; up = up->parent())
        place += " in " + (up->objectName().isEmpty() ? QString::fromUtf8(up->metaObject()->className())
                                                      : up->objectName());
    return place;
}

}  // namespace

QLabel* plainLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    return label;
}

QString PlainLabelWatch::allowedRich(const QLabel* label) {
    // Qt's own tooltip label: the app's tooltips go through setPlainToolTip, which the layer
    // check holds every source to.
    if (label->inherits("QTipLabel")) return "a tooltip";
    // Qt's own file dialog names its fields in its own words.
    static const QStringList fileDialogFields = {"lookInLabel", "fileNameLabel", "fileTypeLabel"};
    if (fileDialogFields.contains(label->objectName()) && label->window()->inherits("QFileDialog"))
        return "a field name of the file dialog";
    // A picture alone has no text to read as markup.
    if (label->text().isEmpty() && !label->pixmap().isNull()) return "a picture";
    return {};
}

bool PlainLabelWatch::eventFilter(QObject* watched, QEvent* event) {
    // On show: by then the label holds what it was made to hold.
    if (event->type() != QEvent::Show) return false;
    const auto* label = qobject_cast<const QLabel*>(watched);
    if (!label || label->textFormat() == Qt::PlainText || !allowedRich(label).isEmpty()) return false;
    ADD_FAILURE() << "a label that may read its text as markup: " << placeOf(label).toStdString()
                  << ", text \"" << label->text().left(60).toStdString() << "\"";
    return false;
}

}  // namespace velmor::test
