/*
 * Builds a project card once, in its constructor, from the state it is given. An ended card is one
 * quiet line; an open one has a rule, a title, perhaps a plan that unfolds, a status line and two
 * links that call the thread with the note's id. Apart from opening and closing the plan the card
 * does not change itself, so a new state needs a new view.
 */
#include "Velmor/chatview/VelmorProjectCardView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Velmor/chat/VelmorThread.h"
#include "Velmor/chatview/VelmorChatRows.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"

namespace velmor {

namespace R = VelmorChatRows;
using S = VelmorNote::ProjectState;

VelmorProjectCardView::VelmorProjectCardView(std::string id, VelmorNote::ProjectCard card,
                                             VelmorNote::ProjectState state, VelmorThread& thread,
                                             QWidget* parent)
    : QWidget(parent) {
    setMaximumWidth(R::kMaxWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    const bool startWork = card.kind == "start-work";
    auto quiet = [this, column](const std::string& t) {
        column->addWidget(
            inkLabel(QString::fromStdString(t), systemFont(12), VelmorInk::soft(), R::kQuiet, this));
    };
    // Done and Folded return before m_ruled is set and before the links are made, so m_start and
    // m_decline get no widget here.
    if (state.c == S::Done) {
        quiet(state.text);
        return;
    }
    if (state.c == S::Folded) {
        quiet((startWork ? "Not started: the plan for " : "No plan made for ") + card.project);
        return;
    }
    m_ruled = true;
    column->setContentsMargins(0, 9, 0, 0);  // below the rule
    QLabel* title =
        inkLabel(QString::fromStdString(card.line), systemFont(13), VelmorInk::title(), R::kQuiet, this);
    title->setFont(systemFont(13, QFont::DemiBold));
    column->addWidget(title);
    if (startWork && !card.text.empty()) {
        auto* holder = new QWidget(this);
        auto* hl = new QHBoxLayout(holder);
        hl->setContentsMargins(-8, 0, 0, 0);
        m_plan =
            inkLabel(QString::fromStdString(card.text), systemFont(12.5), VelmorInk::text(), R::kQuiet, this);
        m_plan->hide();
        m_planLink = new VelmorInkLink(QStringLiteral("Open the plan"), {}, holder);
        connect(m_planLink, &QAbstractButton::clicked, this, [this] {
            // isHidden() reads the plan's own flag, so the toggle is right even while the card
            // around it is not on screen.
            const bool open = m_plan->isHidden();
            m_plan->setVisible(open);
            m_planLink->setText(open ? QStringLiteral("Close the plan") : QStringLiteral("Open the plan"));
            // The two titles differ in length, so the row has to ask for the link's size again.
            m_planLink->updateGeometry();
        });
        hl->addWidget(m_planLink);
        hl->addStretch(1);
        column->addWidget(holder);
        column->addWidget(m_plan);
    }
    // Failed and Busy explain themselves in words; Working gets no line, as its first link's title
    // already tells the progress.
    if (state.c == S::Failed || state.c == S::Busy) quiet(state.text);

    auto* links = new QWidget(this);
    auto* ll = new QHBoxLayout(links);
    ll->setContentsMargins(-8, 0, 0, 0);
    ll->setSpacing(14);
    VelmorThread* t = &thread;
    const bool working = state.c == S::Working;
    QString first;
    if (state.c == S::Busy) {
        first = QStringLiteral("Start when it's free");
    } else if (working) {
        first = startWork ? QStringLiteral("Starting…") : QStringLiteral("Making the plan…");
    } else {
        first = startWork ? QStringLiteral("Start") : QStringLiteral("Make a plan");
    }
    // Only Busy passes true to actProject(), to match "Start when it's free". After a failure the
    // first link has its usual title again and passes false.
    const bool whenFree = state.c == S::Busy;
    m_start = new VelmorInkLink(
        first, [t, id, whenFree] { t->actProject(id, whenFree); }, links);
    m_start->setEnabled(!working);
    m_decline = new VelmorInkLink(
        startWork ? QStringLiteral("Not now") : QStringLiteral("Never mind"), [t, id] { t->foldProject(id); },
        links);
    // Both links are off while working, so the card cannot be folded in the middle of the work it
    // started.
    m_decline->setEnabled(!working);
    ll->addWidget(m_start, 0, Qt::AlignVCenter);
    ll->addWidget(m_decline, 0, Qt::AlignVCenter);
    ll->addStretch(1);
    column->addWidget(links);
}

void VelmorProjectCardView::paintEvent(QPaintEvent*) {
    if (m_ruled) QPainter(this).fillRect(QRect(0, 0, width(), 1), VelmorInk::rule());
}

}  // namespace velmor
