/*
 * Lets the user describe a new piece of work, choose its folder and start it. The constructor
 * builds the fixed parts once; refresh() then reads the work object and the draft and sets texts,
 * colours, visibility and the enabled state. The card connects to no change signal itself, so its
 * owner has to call refresh() when either object changes. Clicks and Escape go straight to the
 * work object, which, like the draft, is held by reference and must outlive the card.
 */
#include "Velmor/scheduleview/VelmorWorkStartCard.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Velmor/schedule/VelmorWork.h"
#include "Velmor/schedule/VelmorWorkDraft.h"
#include "Velmor/scheduleview/VelmorWorkField.h"
#include "Velmor/scheduleview/VelmorWorkLink.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {
namespace {

// The start button: plain, in title ink and underlined while usable, faint without underline
// while not.
class StartButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;
    // Measured from the current title, so the button's width changes when refresh() swaps the
    // title.
    QSize sizeHint() const override {
        QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 2, fm.height() + 2};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        QFont f = font();
        f.setUnderline(isEnabled());
        p.setFont(f);
        p.setPen(isEnabled() ? VelmorInk::title() : VelmorInk::faint());
        p.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
};

// Trailing slashes are dropped first, as they would otherwise leave an empty name: "/home/site//"
// becomes "/home/site" and gives "site". A path without a slash comes back whole.
std::string lastComponent(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const auto slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

}  // namespace

VelmorWorkStartCard::VelmorWorkStartCard(VelmorWork& work, VelmorWorkDraft& draft,
                                         std::function<void()> pickProject, QWidget* parent)
    : QWidget(parent), m_work(work), m_draft(draft), m_pick(std::move(pickProject)) {
    setObjectName("workStartCard");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    m_header = new QHBoxLayout;
    m_header->setSpacing(10);
    m_header->addWidget(
        inkLabel("Background work", systemFont(11, QFont::DemiBold), VelmorInk::title(), false, this));
    m_in = inkLabel("in", systemFont(11), VelmorInk::faint(), false, this);
    m_header->addWidget(m_in);
    m_folder = inkLabel({}, systemFont(11), VelmorInk::title(), false, this);
    m_folder->setObjectName("workFolder");
    m_header->addWidget(m_folder);
    m_header->addStretch(1);
    column->addLayout(m_header);
    m_field = new VelmorWorkField(work, draft, this);
    column->addWidget(m_field);
    m_status = inkLabel({}, systemFont(11), VelmorInk::faint(), true, this);
    m_status->setObjectName("workStatus");
    column->addWidget(m_status);
    m_problem = inkLabel({}, systemFont(11), colorFromHex("#F5A524"), true, this);
    m_problem->setObjectName("workCardProblem");
    column->addWidget(m_problem);
    m_buttons = new QHBoxLayout;
    m_buttons->setSpacing(12);
    m_starting = inkLabel("Starting\u2026", systemFont(11), VelmorInk::faint(), false, this);
    m_buttons->addWidget(m_starting);
    auto* start = new StartButton(this);
    start->setObjectName("workStart");
    start->setFont(systemFont(11));
    start->setCursor(Qt::PointingHandCursor);
    // The button sends no text along; the words are already in the shared draft, where the field
    // puts them on each edit.
    connect(start, &QAbstractButton::clicked, this, [this] { m_work.start(); });
    m_start = start;
    m_buttons->addWidget(start);
    VelmorWork* w = &work;
    m_notNow = new VelmorWorkLink(
        "Not now", false, [w] { w->close(); }, this);
    m_buttons->addWidget(m_notNow);
    m_buttons->addStretch(1);
    column->addLayout(m_buttons);
    // Has to come last, since it touches the labels, the button and the header layout made above.
    refresh();
}

// Only a plan that works in a copy changes the title; no plan yet, or any other way, gives plain
// "Start".
std::string VelmorWorkStartCard::startTitle(const std::optional<WorkPlanWire>& plan) {
    return plan && plan->way == WorkPlanWire::Way::copy ? "Start in a copy" : "Start";
}

// Can be called again at any time: it sets each part from the current state and does not depend on
// what was shown before.
void VelmorWorkStartCard::refresh() {
    const auto& project = m_work.project();
    m_in->setVisible(project.has_value());
    m_folder->setVisible(project.has_value());
    if (project) {
        m_folder->setText(QString::fromStdString(lastComponent(*project)));
        setPlainToolTip(m_folder, QString::fromStdString(*project));
    }
    // The link is replaced rather than changed, because its wording depends on whether a project
    // is set. The earlier one is retired first, so that they do not pile up in the header.
    retireWidget(m_folderLink);
    m_folderLink =
        new VelmorWorkLink(project ? "Another folder\u2026" : "Pick a folder\u2026", false, m_pick, this);
    m_folderLink->setObjectName("workFolderLink");
    // Index 3 comes after the heading, "in" and the folder name and before the stretch. Hidden
    // labels keep their index, so it also holds without a project; adding a header item before it
    // means changing the number.
    m_header->insertWidget(3, m_folderLink);

    const auto& plan = m_work.plan();
    // A plan wins over the waiting text. Without one, the card says it is looking only while a
    // project is set and no problem is known; otherwise the line is hidden, so a failed look does
    // not seem to go on.
    if (plan) {
        m_status->setVisible(true);
        m_status->setText(QString::fromStdString(plan->line));
        // Work done in the folder itself is the ordinary case and stays faint; any other way is
        // shown in amber.
        setLabelColor(m_status,
                      plan->way == WorkPlanWire::Way::here ? VelmorInk::faint() : colorFromHex("#F5A524"));
    } else if (project && !m_work.cardProblem()) {
        m_status->setVisible(true);
        m_status->setText("Velmor is looking at the folder\u2026");
        setLabelColor(m_status, VelmorInk::faint());
    } else {
        m_status->setVisible(false);
    }
    // Set apart from the status line, so a plan and a problem can show together.
    m_problem->setVisible(m_work.cardProblem().has_value());
    m_problem->setText(QString::fromStdString(m_work.cardProblem().value_or("")));

    // While the request is on its way the label takes the button's place, which also rules out a
    // second click; "Not now" stays usable.
    m_starting->setVisible(m_work.asking());
    m_start->setVisible(!m_work.asking());
    static_cast<QAbstractButton*>(m_start)->setText(QString::fromStdString(startTitle(plan)));
    m_start->setAccessibleName(QString::fromStdString(startTitle(plan)));
    // The work object's answer leaves out the words, so the draft is asked as well; both must
    // agree.
    m_start->setEnabled(m_work.canStartWithoutWords() && m_draft.hasWords());
    // "Start in a copy" is wider than "Start", so the layout has to measure the button again.
    m_start->updateGeometry();
}

// Gets the keys that a focused child, such as a link, leaves unhandled. The text field accepts
// Escape itself, so one press there does not close the card a second time from here.
void VelmorWorkStartCard::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        m_work.close();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace velmor
