/*
 * Lays out one of two fixed contents in the constructor, chosen by the Today model's state at that
 * moment: the text with a refresh control while this target is being written, or the text with a
 * write button and, if there is one, the target's last failure. Nothing here follows the model
 * afterwards, so a later change of state shows only once a new widget is built.
 */
#include "Velmor/todayview/VelmorTodayEmpty.h"

#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmor/sheetview/SheetPageParts.h"
#include "Velmor/summary/VelmorTodayModel.h"
#include "Velmor/todayview/VelmorRefreshControl.h"
#include "Velmor/todayview/VelmorTodayPieces.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

VelmorTodayEmpty::VelmorTodayEmpty(const VelmorTodayDeps& s, const std::string& text,
                                   const std::string& button, VelmorTodayTarget target, QWidget* parent)
    : QWidget(parent) {
    setObjectName("todayEmpty");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* said = inkLabel(QString::fromStdString(text), appFont(), QColor("#B8B2A7"),
                          InkLabel{.wrap = true, .yields = true}, this);
    said->setObjectName("emptyText");
    column->addWidget(said);
    VelmorTodayModel* today = s.today;
    // On this path m_button stays null, so a caller of writeButton() has to check the result.
    if (today && today->running() == target) {
        column->addWidget(new VelmorRefreshControl(s, target, std::nullopt, std::nullopt, this), 0,
                          Qt::AlignLeft);
        return;
    }
    m_button = new QPushButton(QString::fromStdString(button), this);
    m_button->setObjectName("writeIt");
    m_button->setCursor(Qt::PointingHandCursor);
    m_button->setIcon(QIcon(VelmorSymbols::pixmap("sparkles", 12, colorFromHex("#D6D0C5"), 2.0)));
    m_button->setStyleSheet(VelmorTodayPieces::faintButtonStyle(9, 5, 11.5, 500));
    const bool ready = today && today->runnerReady();
    const bool codex = s.route && routeProgram(s.route()) == "codex";
    setPlainToolTip(m_button, ready ? QString(codex ? "Codex" : "Claude Code") + " writes it, about a minute"
                                    : QString("Install the helper first (Getting started, The helper)"));
    // A run for another target disables the button as well; a run for this one has already
    // returned above.
    m_button->setEnabled(today && !today->running() && ready);
    // The handler keeps the bare model pointer, so the model has to outlive this widget.
    connect(m_button, &QPushButton::clicked, this, [today, target] {
        if (today) today->refresh(target, false);
    });
    column->addWidget(m_button, 0, Qt::AlignLeft);
    // The failure is looked up by target, so another page's failed run does not appear here.
    if (today) {
        if (const auto f = today->failure().find(target); f != today->failure().end()) {
            auto* failed = inkLabel(QString::fromStdString(f->second), systemFont(11), QColor("#F4505E"),
                                    InkLabel{.wrap = true, .yields = true}, this);
            failed->setObjectName("failure");
            column->addWidget(failed);
        }
    }
}

void VelmorTodayEmpty::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), VelmorInk::rule());
}

}  // namespace velmor
