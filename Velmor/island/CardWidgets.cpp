#include "Velmor/island/CardWidgets.h"

#include <QAbstractScrollArea>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include "Velmor/island/IslandElidedLabel.h"
#include "Velmor/island/IslandPalette.h"

namespace velmor::CardWidgets {

QString hex(QColor colour) {
    return colour.name(QColor::HexArgb);
}

QWidget* head(const QString& folder, const QString& what, const std::optional<QString>& trailing,
              QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    // One line each: a long folder or tool name ends in "…" rather than at the island's edge.
    auto* folderLabel = new IslandElidedLabel(folder, row);
    folderLabel->setObjectName("cardFolder");
    folderLabel->setTextFormat(Qt::PlainText);
    folderLabel->setStyleSheet(
        QString("color:%1; font-size:13px; font-weight:600;").arg(hex(IslandPalette::cardText())));
    auto* dot = new QLabel(QString::fromUtf8("\u00b7"), row);
    dot->setStyleSheet(QString("color:%1;").arg(hex(IslandPalette::cardDim())));
    auto* whatLabel = new IslandElidedLabel(what, row);
    whatLabel->setObjectName("cardWhat");
    whatLabel->setTextFormat(Qt::PlainText);
    whatLabel->setStyleSheet(QString("color:%1; font-size:13px;").arg(hex(IslandPalette::cardSoft())));
    folderLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    whatLabel->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    dot->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    layout->addWidget(folderLabel);
    layout->addWidget(dot);
    layout->addWidget(whatLabel);
    layout->addStretch(1);
    if (trailing) {
        auto* trailingLabel = new QLabel(*trailing, row);
        trailingLabel->setObjectName("cardTrailing");
        trailingLabel->setTextFormat(Qt::PlainText);
        trailingLabel->setStyleSheet(
            QString("color:%1; font-size:11px; font-weight:600;").arg(hex(IslandPalette::cardAmber())));
        layout->addWidget(trailingLabel);
    }
    return row;
}

void setButtonEnabled(QPushButton* b, QColor tint, QColor textColour, bool enabled) {
    b->setEnabled(enabled);
    b->setStyleSheet(QString("QPushButton { color:%1; background:%2; border:none; border-radius:4px;"
                             " padding:0 12px; min-height:28px; font-size:12px; font-weight:600; }")
                         .arg(hex(enabled ? textColour : IslandPalette::cardDim()),
                              hex(enabled ? tint : IslandPalette::white(0.05))));
}

QPushButton* button(const QString& title, QColor tint, QColor textColour, bool enabled, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setFocusPolicy(Qt::NoFocus);
    b->setCursor(Qt::PointingHandCursor);
    setButtonEnabled(b, tint, textColour, enabled);
    return b;
}

QPushButton* terminalButton(const QString& label, QWidget* parent) {
    auto* b = new QPushButton(label + QString::fromUtf8(" \u2197"), parent);
    b->setObjectName("terminalButton");
    b->setFocusPolicy(Qt::NoFocus);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip("Claude Code asks there instead");
    b->setStyleSheet(QString("QPushButton { color:%1; background:transparent; border:none; font-size:12px; }")
                         .arg(hex(IslandPalette::cardDim())));
    return b;
}

void thinScrollBar(QAbstractScrollArea* area) {
    area->verticalScrollBar()->setStyleSheet(
        QString(
            "QScrollBar:vertical { background:transparent; width:6px; margin:2px 1px 2px 0; border:none; }"
            " QScrollBar::handle:vertical { background:%1; border-radius:2px; min-height:24px; }"
            " QScrollBar::handle:vertical:hover { background:%2; }"
            " QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height:0; border:none; }"
            " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background:transparent; }")
            .arg(hex(IslandPalette::white(0.22)), hex(IslandPalette::white(0.35))));
}

}  // namespace velmor::CardWidgets
