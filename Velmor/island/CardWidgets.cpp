#include "Velmor/island/CardWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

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
    auto* folderLabel = new QLabel(folder, row);
    folderLabel->setObjectName("cardFolder");
    folderLabel->setTextFormat(Qt::PlainText);
    folderLabel->setStyleSheet(
        QString("color:%1; font-size:13px; font-weight:600;").arg(hex(IslandPalette::cardText())));
    auto* dot = new QLabel(QString::fromUtf8("\u00b7"), row);
    dot->setStyleSheet(QString("color:%1;").arg(hex(IslandPalette::cardDim())));
    auto* whatLabel = new QLabel(what, row);
    whatLabel->setObjectName("cardWhat");
    whatLabel->setTextFormat(Qt::PlainText);
    whatLabel->setStyleSheet(QString("color:%1; font-size:13px;").arg(hex(IslandPalette::cardSoft())));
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

}  // namespace velmor::CardWidgets
