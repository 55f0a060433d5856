/*
 * Draws the sheet's column of page buttons and keeps each row's mark in step with the callbacks it
 * was given. The groups() table alone decides which pages get a row and in what order; the rail's
 * constructor walks it and files each row under its page in m_rows. A click only asks the model
 * for the page: the lit row changes when setSelected is called from outside. refreshMarks asks the
 * callbacks afresh, and a row repaints only if its mark differs.
 */
#include "Velmor/sheetview/VelmorRail.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRaised.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {

namespace {

struct Group {
    const char* title;
    std::vector<VelmorPage> pages;
};

// Built on the first call and kept for the whole run, so the reference stays valid. A page left
// out here, such as Chat, has no row, and row() gives null for it.
const std::vector<Group>& groups() {
    static const std::vector<Group> kGroups = {
        {"Now", {VelmorPage::Today, VelmorPage::Needs, VelmorPage::Sessions}},
        {"Memory", {VelmorPage::Decisions, VelmorPage::Files, VelmorPage::Projects, VelmorPage::Ideas}},
        {"Setup", {VelmorPage::Folders, VelmorPage::Scheduled, VelmorPage::Settings}},
    };
    return kGroups;
}

QColor hex(const char* text) {
    return colorFromHex(text);
}

}  // namespace

VelmorRailRow::VelmorRailRow(VelmorPage page, QWidget* parent) : QAbstractButton(parent), m_page(page) {
    setObjectName(QString::fromStdString("rail-" + pageRaw(page)));
    setAccessibleName(QString::fromStdString(pageTitle(page)));
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(29);
    setFocusPolicy(Qt::NoFocus);
}

void VelmorRailRow::setSelected(bool selected) {
    if (selected != m_selected) {
        m_selected = selected;
        update();
    }
}

// All three values are kept, but paintEvent draws one at most: a count above zero wins, then the
// ring, then the dot. Equal values cause no repaint, so refreshMarks can be called often at little
// cost.
void VelmorRailRow::setMark(int count, std::optional<QColor> dot, std::optional<int> ringDays) {
    if (count != m_count || dot != m_dot || ringDays != m_ringDays) {
        m_count = count;
        // Read by the test report, which cannot see the painted mark.
        setProperty("markCount", count);
        m_dot = dot;
        m_ringDays = ringDays;
        update();
    }
}

void VelmorRailRow::enterEvent(QEnterEvent*) {
    m_hovering = true;
    update();
}

void VelmorRailRow::leaveEvent(QEvent*) {
    m_hovering = false;
    update();
}

void VelmorRailRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, 9, 9);
    if (m_selected) {
        p.fillPath(shape, VelmorRaised::lifted());
        p.setPen(QPen(VelmorRaised::edge(), 1));
        p.drawPath(shape);
    } else if (m_hovering) {
        p.fillPath(shape, VelmorInk::hover());
    }
    const QColor iconColor = m_selected ? hex("#F4EFE6") : hex("#B8B2A7");
    VelmorSymbols::paint(p, QString::fromStdString(pageIcon(m_page)),
                         QRectF(9 + 2, (height() - 14) / 2.0, 14, 14), iconColor);
    QFont f = font();
    f.setPixelSize(13);
    f.setWeight(m_selected ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(m_selected ? hex("#F4EFE6") : hex("#D6D0C5"));
    // The title starts at 36, after a margin of 9, 18 for the icon and a gap of 9, and leaves 30
    // free at the right for the mark: a row 150 wide gives it 84, from 36 to 120.
    p.drawText(QRectF(9 + 18 + 9, 0, width() - 36 - 30, height()), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromStdString(pageTitle(m_page)));
    const double right = width() - 9;
    if (m_count > 0) {
        const QString digits = QString::number(m_count);
        // Seven pixels a digit and eight around them, but not narrower than the badge is high: one
        // digit gives 15 and so 16, a round badge, two digits give 22.
        const double w = std::max(16.0, 8.0 + digits.size() * 7.0);
        const QRectF badge(right - w, (height() - 16) / 2.0, w, 16);
        p.setPen(Qt::NoPen);
        p.setBrush(VelmorInk::amber());
        p.drawRoundedRect(badge, 8, 8);
        QFont bf = font();
        bf.setPixelSize(10);
        bf.setWeight(QFont::Bold);
        p.setFont(bf);
        p.setPen(hex("#1B1A17"));
        p.drawText(badge, Qt::AlignCenter, digits);
    } else if (m_ringDays) {
        // Only whether a ring value is present counts here; the number itself is not drawn, so 0
        // still gives a ring.
        p.setPen(QPen(VelmorInk::amber(), 1.6));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(right - 14, (height() - 14) / 2.0, 14, 14));
    } else if (m_dot) {
        p.setPen(Qt::NoPen);
        p.setBrush(*m_dot);
        p.drawEllipse(QRectF(right - 6, (height() - 6) / 2.0, 6, 6));
    }
}

VelmorRail::VelmorRail(VelmorSheetModel& model, SheetMarks marks, QWidget* parent)
    : QWidget(parent), m_model(model), m_marks(std::move(marks)) {
    setObjectName("sheetRail");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    // A low sheet scrolls the pages' list rather than pile its rows on one another; the keys' hint
    // stays at the foot.
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName("railScroll");
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Wheeled, without a bar: the rail's column has no room for one beside the titles.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(
        "QScrollArea { background:transparent; } QScrollArea > QWidget > QWidget { background:transparent; "
        "}");
    scroll->viewport()->setAutoFillBackground(false);
    auto* list = new QWidget(scroll);
    list->setAutoFillBackground(false);
    auto* layout = new QVBoxLayout(list);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    for (const Group& group : groups()) {
        // At the application's own size: its style sheet's 11.5px was never read.
        auto* heading = inkLabel(group.title, appFont(QFont::DemiBold), VelmorInk::faint(), InkLabel{}, list);
        heading->setAccessibleName(group.title);
        // Comparing with a std::string compares the letters, not the pointers. Only the top
        // heading goes without the gap of 12 above.
        heading->setContentsMargins(9, group.title == std::string("Now") ? 0 : 12, 0, 3);
        layout->addWidget(heading);
        for (VelmorPage page : group.pages) {
            auto* row = new VelmorRailRow(page, list);
            connect(row, &QAbstractButton::clicked, this, [this, page] { m_model.show(page); });
            layout->addWidget(row);
            m_rows[page] = row;
        }
    }
    layout->addStretch(1);
    scroll->setWidget(list);
    outer->addWidget(scroll, 1);
    auto* hint = inkLabel(QString::fromUtf8("Ctrl [ ]  Back \u00b7 Fwd"), systemFont(11), VelmorInk::faint(),
                          InkLabel{}, this);
    hint->setContentsMargins(8, 4, 0, 4);
    outer->addWidget(hint);
    // Last, since it looks the rows up in m_rows, which the loop above fills.
    refreshMarks();
}

VelmorRailRow* VelmorRail::row(VelmorPage page) const {
    const auto it = m_rows.find(page);
    return it == m_rows.end() ? nullptr : it->second;
}

// No page, or one without a row such as Chat, matches nothing and so clears every row.
void VelmorRail::setSelected(std::optional<VelmorPage> page) {
    for (auto& [p, row] : m_rows) {
        row->setSelected(page == p);
    }
}

// A callback that is not set counts as false or 0. Each page named here must keep its row in
// groups(), because the result of row() is used without a null test.
void VelmorRail::refreshMarks() {
    auto ask = [](const std::function<bool()>& f) { return f && f(); };
    auto count = [](const std::function<int()>& f) { return f ? f() : 0; };
    row(VelmorPage::Today)
        ->setMark(0, ask(m_marks.todayRunning) ? std::optional(hex("#F5A524")) : std::nullopt);
    row(VelmorPage::Needs)->setMark(std::max(0, count(m_marks.storeNeeds)), std::nullopt);
    // Asked once, so badge and dot go by the same number: 2 gives a badge and no dot, 0 or less
    // gives the dot if the board is working.
    const int boardNeeds = count(m_marks.boardNeeds);
    row(VelmorPage::Sessions)
        ->setMark(std::max(0, boardNeeds), boardNeeds <= 0 && ask(m_marks.boardWorking)
                                               ? std::optional(hex("#5aa6ff"))
                                               : std::nullopt);
    row(VelmorPage::Decisions)
        ->setMark(0, std::nullopt,
                  ask(m_marks.ringDecision) ? std::optional(count(m_marks.ringDays)) : std::nullopt);
    // Running is asked first, so its colour is the one shown when both answers are true.
    std::optional<QColor> scheduled;
    if (ask(m_marks.schedulerRunning)) {
        scheduled = hex("#F5A524");
    } else if (ask(m_marks.schedulerFailed)) {
        scheduled = hex("#F28B82");
    }
    row(VelmorPage::Scheduled)->setMark(0, scheduled);
}

}  // namespace velmor
