#include "Velmor/island/VelmorNoticeCard.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <chrono>

#include "Velmor/island/CardWidgets.h"
#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPalette.h"
#include "Velmor/island/NoticeCardModel.h"
#include "Velmor/island/StaticDropView.h"

namespace velmor {

using CardWidgets::hex;

namespace {
double systemWallNow() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}
}  // namespace

VelmorNoticeCard::VelmorNoticeCard(IslandFinished notice, const IslandContext& context, QWidget* parent,
                                   std::function<double()> wallNow)
    : QWidget(parent),
      m_notice(std::move(notice)),
      m_context(context),
      m_wallNow(wallNow ? std::move(wallNow) : systemWallNow) {
    setFixedWidth(kWidth);
    setAttribute(Qt::WA_Hover);
    const auto session = context.board.noticeSession(m_notice.sessionId);
    const auto neutral = NoticeCardModel::neutralWord(m_notice, session);
    switch (NoticeCardModel::tint(m_notice, session)) {
        case NoticeCardModel::Tint::Soft:
            m_tint = IslandPalette::inkSoft();
            break;
        case NoticeCardModel::Tint::Red:
            m_tint = IslandPalette::inkRed();
            break;
        case NoticeCardModel::Tint::Green:
            m_tint = IslandPalette::inkGreen();
            break;
    }

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(14);
    m_drop = new StaticDropView(this, m_tint);
    m_drop->setFixedSize(56, 56);
    row->addWidget(m_drop, 0, Qt::AlignTop);

    m_texts = new QWidget(this);
    auto* column = new QVBoxLayout(m_texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);

    auto* headline = new QHBoxLayout();
    auto* name = new QLabel(QString::fromStdString(NoticeCardModel::displayName(m_notice, session)), m_texts);
    name->setObjectName("noticeName");
    name->setTextFormat(Qt::PlainText);
    name->setStyleSheet(
        QString("color:%1; font-size:14px; font-weight:600;").arg(hex(IslandPalette::inkTitle())));
    headline->addWidget(name);
    headline->addStretch(1);
    if (auto seconds = NoticeCardModel::duration(session); seconds && *seconds >= 1) {
        auto* took = new QLabel("took " + QString::fromStdString(NoticeCardModel::length(*seconds)), m_texts);
        took->setObjectName("noticeTook");
        took->setStyleSheet(QString("color:%1; font-size:11px;").arg(hex(IslandPalette::inkFaint())));
        headline->addWidget(took);
    }
    column->addLayout(headline);

    QString state = neutral ? QString::fromStdString(*neutral) : (m_notice.failed ? "Failed" : "Done");
    const int steps = session ? session->stepCount : 0;
    if (steps > 0) {
        state += QString::fromUtf8(" \u00b7 ") + QString::number(steps) + (steps == 1 ? " step" : " steps");
    }
    if (auto more = NoticeCardModel::extra(m_notice, session)) {
        state += QString::fromUtf8(" \u00b7 ") + QString::fromStdString(*more);
    }
    auto* stateLine = new QLabel(state, m_texts);
    stateLine->setObjectName("noticeState");
    stateLine->setTextFormat(Qt::PlainText);
    stateLine->setStyleSheet(
        QString("color:%1; font-size:12px;").arg(hex(neutral ? IslandPalette::inkSoft() : m_tint)));
    column->addWidget(stateLine);

    auto* result = new QLabel(
        QString::fromUtf8("\u203a ") + QString::fromStdString(NoticeCardModel::result(m_notice, session)),
        m_texts);
    result->setObjectName("noticeResult");
    result->setTextFormat(Qt::PlainText);
    result->setWordWrap(true);
    result->setMaximumHeight(result->fontMetrics().lineSpacing() * 2 + 4);
    result->setStyleSheet(QString("color:%1; font-size:12px;")
                              .arg(hex(m_notice.failed ? IslandPalette::inkRed() : IslandPalette::text())));
    column->addWidget(result);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(4);
    buttons->setContentsMargins(0, 4, 0, 0);
    buttons->addStretch(1);
    m_later = CardWidgets::button("Later", IslandPalette::white(0.06), IslandPalette::text(), true, m_texts);
    connect(m_later, &QPushButton::clicked, this, [this] {
        const double at = m_notice.at;
        IslandBoard* board = &m_context.board;
        leave([board, at] { board->dismissFinished(at); });
    });
    buttons->addWidget(m_later);
    m_go = CardWidgets::button("Take me to it", IslandPalette::inkChosen(), IslandPalette::inkOnChosen(),
                               true, m_texts);
    m_go->setToolTip(m_notice.host && !m_notice.host->help.empty()
                         ? QString::fromStdString(m_notice.host->help)
                         : QString("Open this session"));
    connect(m_go, &QPushButton::clicked, this, &VelmorNoticeCard::go);
    buttons->addWidget(m_go);
    column->addLayout(buttons);
    row->addWidget(m_texts, 1);

    setAccessibleName(QString::fromStdString(NoticeCardModel::displayName(m_notice, session) + ": " +
                                             NoticeCardModel::result(m_notice, session)));

    // Come on screen: the texts show; the card's own time-up counts from when the notice was
    // raised, the moment the board's 9 s timer counts from too.
    m_words = true;
    if (!reduceMotion()) {
        const double elapsed = std::max(0.0, m_wallNow() - m_notice.at);
        timeUp(std::max(0.0, NoticeCardModel::kTimeUpSeconds - elapsed));
    }
}

VelmorNoticeCard::~VelmorNoticeCard() {
    m_context.clock.cancel(m_timer);
    m_context.clock.cancel(m_leaveTimer);
}

bool VelmorNoticeCard::reduceMotion() const {
    return IslandNeighbours::ask(m_context.neighbours.reduceMotion);
}

void VelmorNoticeCard::timeUp(double after) {
    m_context.clock.cancel(m_timer);
    m_timer = m_context.clock.callAfter(after, [this] {
        m_timer = 0;
        const auto current = m_context.board.finished();
        if (!current || current->at != m_notice.at) {
            return;
        }
        if (m_context.board.noticeHeld()) {
            timeUp(NoticeCardModel::kHeldRecheckSeconds);
            return;
        }
        const double at = m_notice.at;
        IslandBoard* board = &m_context.board;
        leave([board, at] { board->dismissFinished(at); });
    });
}

void VelmorNoticeCard::leave(std::function<void()> action) {
    if (reduceMotion()) {
        action();
        return;
    }
    m_words = false;
    m_leaving = true;
    m_texts->setVisible(false);
    m_drop->setOpacity(0);
    m_context.clock.cancel(m_leaveTimer);
    // The action may destroy this card: it runs from the clock, never touching `this` afterwards.
    m_leaveTimer =
        m_context.clock.callAfter(NoticeCardModel::kLeaveSeconds, [this, action = std::move(action)] {
            m_leaveTimer = 0;
            auto run = action;
            run();
        });
}

void VelmorNoticeCard::go() {
    const double at = m_notice.at;
    const std::string id = m_notice.sessionId;
    IslandBoard* board = &m_context.board;
    leave([board, at, id] {
        board->dismissFinished(at);
        board->takeMeTo(id);
    });
}

void VelmorNoticeCard::enterEvent(QEnterEvent* event) {
    m_hovered = true;
    m_context.board.setNoticeHeld(true);
    update();
    QWidget::enterEvent(event);
}

void VelmorNoticeCard::leaveEvent(QEvent* event) {
    m_hovered = false;
    m_context.board.setNoticeHeld(false);
    update();
    QWidget::leaveEvent(event);
}

void VelmorNoticeCard::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        go();
    }
}

void VelmorNoticeCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // A soft glow of the tint rising from the bottom edge.
    QRadialGradient glow(QPointF(width() / 2.0, height() + 40), width() * 0.55);
    QColor inner = m_tint;
    inner.setAlphaF(0.15);
    QColor outer = m_tint;
    outer.setAlphaF(0);
    glow.setColorAt(0, inner);
    glow.setColorAt(1, outer);
    p.fillRect(rect(), glow);
    if (m_hovered) {
        p.setPen(Qt::NoPen);
        p.setBrush(IslandPalette::white(0.035));
        p.drawRoundedRect(rect(), 16, 16);
    }
}

}  // namespace velmor
