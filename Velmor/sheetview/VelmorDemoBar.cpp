/*
 * Lays out one row of an icon, a fixed sentence and a button, then paints a one-pixel rule along
 * its own bottom edge. Everything is built once in the constructor, and a click on the button runs
 * the callback handed in there.
 */
#include "Velmor/sheetview/VelmorDemoBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {

VelmorDemoBar::VelmorDemoBar(std::function<void()> back, QWidget* parent) : QWidget(parent) {
    setObjectName("demoBar");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 7, 14, 8);  // the bottom rule takes the eighth
    row->setSpacing(10);

    auto* masks = new QLabel(this);
    masks->setPixmap(VelmorSymbols::pixmap("theatermasks", 11, colorFromHex("#F5A524"), devicePixelRatioF()));
    row->addWidget(masks, 0, Qt::AlignVCenter);

    auto* words = inkLabel(kWords, systemFont(12), colorFromHex("#ECE6DC"), InkLabel{}, this);
    row->addWidget(words, 0, Qt::AlignVCenter);

    row->addStretch(1);  // the row's spacing keeps the words at least 10 from the button

    auto* button = new QPushButton(kBack, this);
    button->setObjectName("demoBack");
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        "QPushButton { color:#0B0B0A; background:#F5A524; border:none; border-radius:0px; "
        "padding:4px 10px; font-size:11.5px; font-weight:600; }");
    // The connection owns the callback, moved into the lambda. An empty one is skipped, because
    // calling an empty std::function throws.
    connect(button, &QPushButton::clicked, this, [back = std::move(back)] {
        if (back) back();
    });
    row->addWidget(button, 0, Qt::AlignVCenter);
}

void VelmorDemoBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The rule fills the last pixel row, so a bar 40 high paints y = 39, inside the 8-pixel bottom
    // margin and clear of the content.
    p.fillRect(QRect(0, height() - 1, width(), 1), VelmorInk::rule());
}

}  // namespace velmor
