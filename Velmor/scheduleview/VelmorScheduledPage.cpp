/*
 * Builds the page of scheduled jobs once, then keeps it in step with the scheduler, the action
 * runs and the budget by redrawing from their present state. The constructor lays out the widgets
 * and wires the signals; redraw() fills them through drawCard, drawBudget, drawRows and drawDone.
 * Scheduler and budget signals go through a queued redraw that merges bursts, while the add
 * button, the done link and run changes redraw at once. Job rows are kept by name and reused, the
 * budget notice is replaced when its figures change, and the done lines are made anew each time.
 */
#include "Velmor/scheduleview/VelmorScheduledPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>
#include <set>

#include "Velmor/core/QtText.h"
#include "Velmor/docsview/VelmorActionCard.h"
#include "Velmor/docsview/VelmorRunLine.h"
#include "Velmor/docsview/VelmorWordsBox.h"
#include "Velmor/runner/VelmorBudget.h"
#include "Velmor/schedule/VelmorSchedule.h"
#include "Velmor/schedule/VelmorScheduler.h"
#include "Velmor/scheduleview/VelmorScheduledRow.h"
#include "Velmor/sheet/VelmorOnShow.h"
#include "Velmor/sheet/VelmorPageVisits.h"
#include "Velmor/sheetview/VelmorRememberedScroll.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {
namespace {

constexpr int kColumnWidth = 780;

// Two decimals, so 4.5 gives "4.50". drawBudget also builds its key from this text, so a change
// too small to show does not rebuild the notice.
std::string money(double value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", value);
    return buf;
}

}  // namespace

VelmorScheduledPage::VelmorScheduledPage(Deps services, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)) {
    setObjectName("page-scheduled");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = nullptr;
    if (m_s.sheet) {
        scroll = new VelmorRememberedScroll(*m_s.sheet, -1, true, this);
    } else {
        scroll = new QScrollArea(this);
        scroll->setWidgetResizable(true);
        scroll->setFrameShape(QFrame::NoFrame);
        scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroll->viewport()->setAutoFillBackground(false);
    }
    // Has no parent until setWidget below hands it to the scroll area, which then owns it and the
    // whole column.
    auto* content = new QWidget;
    content->setAutoFillBackground(false);
    auto* holder = new QHBoxLayout(content);
    holder->setContentsMargins(0, 0, 0, 0);
    auto* columnWidget = new QWidget(content);
    columnWidget->setMaximumWidth(kColumnWidth);
    // At most 780 wide, on the leading edge; the rest of the width stays empty.
    holder->addWidget(columnWidget, 1);
    holder->addStretch(0);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(22, 20, 22, 20);
    column->setSpacing(0);

    // Header row.
    auto* head = new QHBoxLayout;
    head->setSpacing(10);
    head->addWidget(
        inkLabel("Scheduled", systemFont(20, QFont::Bold), VelmorInk::title(), false, columnWidget), 0,
        Qt::AlignBaseline);
    head->addWidget(inkLabel("What Velmor runs on its own, and when", systemFont(12), VelmorInk::faint(),
                             false, columnWidget),
                    0, Qt::AlignBaseline);
    head->addStretch(1);
    head->addSpacing(8);
    m_onCount = inkLabel({}, systemFont(12, QFont::Medium), colorFromHex("#D6D0C5"), false, columnWidget);
    m_onCount->setObjectName("onCount");
    head->addWidget(m_onCount, 0, Qt::AlignBaseline);
    m_add = new QPushButton(columnWidget);
    m_add->setObjectName("addJob");
    m_add->setFixedSize(26, 24);
    m_add->setFlat(true);
    m_add->setCursor(Qt::PointingHandCursor);
    m_add->setToolTip("A new scheduled job, in your words");
    m_add->setAccessibleName("A new scheduled job, in your words");
    m_add->setIconSize(QSize(12, 12));
    m_add->setStyleSheet(QString("QPushButton { background:%1; border:none; border-radius:0; }")
                             .arg(VelmorInk::css(VelmorInk::withAlpha(Qt::white, 0.08))));
    connect(m_add, &QPushButton::clicked, this, &VelmorScheduledPage::clickAdd);
    head->addWidget(m_add, 0, Qt::AlignVCenter);
    column->addLayout(head);
    column->addSpacing(14);

    // New-job card.
    m_card = new VelmorActionCard(columnWidget);
    m_card->setObjectName("newJobCard");
    m_card->content()->addWidget(
        inkLabel("New scheduled job", systemFont(13, QFont::DemiBold), VelmorInk::title(), false, m_card));
    // Without actions the card holds just its title and m_words stays unset; drawCard then keeps
    // the card hidden.
    if (m_s.actions) {
        m_words = new VelmorWordsBox(kNewJobKey, *m_s.actions, m_card);
        m_words->setPlaceholder("Describe what should run, and when.");
        m_words->setSendTitle("Send");
        m_words->setAllowEmpty(false);
        // The words stay until the job is made: a refused one is there to change and send again.
        m_words->setAction([this](const std::string& words) {
            m_s.actions->send(VelmorActions::Verb::ScheduleNew, std::nullopt, words);
        });
        m_card->content()->addWidget(m_words);
        m_card->content()->addWidget(new VelmorRunLine(kNewJobKey, *m_s.actions, m_card));
        // Records the state of a run that was there before the page, so that a run already done is
        // not taken for one that has just finished when the next runsChanged arrives.
        if (auto run = m_s.actions->run(kNewJobKey)) m_cardState = run->state;
    }
    column->addWidget(m_card);
    column->addSpacing(16);

    // The line keeps its own room below it, none while it is empty.
    if (m_s.helperLine) {
        // helperLine may be unset or give no widget; either way the column gets nothing here.
        if (QWidget* line = m_s.helperLine(columnWidget)) column->addWidget(line);
    }

    auto* budgetHolder = new QWidget(columnWidget);
    m_budgetSlot = new QVBoxLayout(budgetHolder);
    m_budgetSlot->setContentsMargins(0, 0, 0, 14);
    column->addWidget(budgetHolder);
    // drawBudget touches the holder only when its key changes, so it has to start hidden or its
    // bottom margin of 14 would leave a gap without a notice.
    budgetHolder->hide();

    m_problem = inkLabel({}, systemFont(12), colorFromHex("#F5A524"), true, columnWidget);
    m_problem->setObjectName("scheduleProblem");
    m_problem->setContentsMargins(0, 0, 0, 12);
    column->addWidget(m_problem);

    // The list, or the text shown without jobs.
    m_list = new QWidget(columnWidget);
    auto* listColumn = new QVBoxLayout(m_list);
    listColumn->setContentsMargins(0, 0, 0, 0);
    listColumn->setSpacing(0);
    auto* rowsHolder = new QWidget(m_list);
    m_rowsColumn = new QVBoxLayout(rowsHolder);
    m_rowsColumn->setContentsMargins(0, 0, 0, 0);
    m_rowsColumn->setSpacing(6);
    listColumn->addWidget(rowsHolder);
    m_doneLink = new VelmorInkLink(
        {},
        [this] {
            m_showDone = !m_showDone;
            redraw();
        },
        m_list);
    m_doneLink->setObjectName("doneLink");
    listColumn->addSpacing(8);
    auto* linkRow = new QHBoxLayout;
    linkRow->setContentsMargins(0, 0, 0, 0);
    linkRow->addWidget(m_doneLink);
    linkRow->addStretch(1);
    listColumn->addLayout(linkRow);
    m_doneList = new QWidget(m_list);
    m_doneList->setObjectName("doneList");
    auto* doneColumn = new QVBoxLayout(m_doneList);
    doneColumn->setContentsMargins(0, 4, 0, 0);
    doneColumn->setSpacing(4);
    listColumn->addWidget(m_doneList);
    column->addWidget(m_list);
    m_empty = inkLabel({}, systemFont(12), VelmorInk::faint(), true, columnWidget);
    m_empty->setObjectName("scheduleEmpty");
    column->addWidget(m_empty);

    column->addSpacing(14);
    auto* foot = inkLabel(
        "Velmor runs these while it is open, one at a time. A run missed while the computer slept or Velmor "
        "was closed runs once when it wakes or opens.",
        systemFont(11), VelmorInk::faint(), true, columnWidget);
    foot->setObjectName("scheduleFootnote");
    column->addWidget(foot);
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll);

    // The scheduler is used without a null check here and in redraw(), so it must be set; actions
    // and budget may be null.
    connect(m_s.scheduler, &VelmorScheduler::changed, this, &VelmorScheduledPage::scheduleRedraw);
    if (m_s.actions) {
        connect(m_s.actions, &VelmorActions::runsChanged, this, [this] {
            auto run = m_s.actions->run(kNewJobKey);
            std::optional<VelmorActions::Run::State> state;
            if (run) state = run->state;
            // Acts on the step into Done, not on Done itself: a later runsChanged with the same
            // finished run must not close a card the person has opened again or wipe new words. A
            // failed run leaves both the card and its words alone.
            if (state != m_cardState && state == VelmorActions::Run::State::Done) {
                m_adding = false;
                if (m_words) m_words->setWords("");
            }
            m_cardState = state;
            redraw();
        });
    }
    if (m_s.budget) connect(m_s.budget, &VelmorBudget::changed, this, &VelmorScheduledPage::scheduleRedraw);

    // The list is read again each time the page is really shown, after the sheet's motion.
    new VelmorOnShow(this,
                     {.visits = m_s.visits, .afterMotion = m_s.afterMotion, .page = VelmorPage::Scheduled},
                     [this] { appeared(); });
    redraw();
}

VelmorScheduledPage::~VelmorScheduledPage() = default;

// A failed new-job run is forgotten once the page is hidden, so its message is not waiting on the
// next visit. Runs in other states are kept, and neither the words nor m_adding is touched, so a
// card opened with the add button is still open afterwards.
void VelmorScheduledPage::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!m_s.actions) return;
    auto run = m_s.actions->run(kNewJobKey);
    if (run && run->state == VelmorActions::Run::State::Failed) {
        m_s.actions->clear(kNewJobKey);
        m_cardState.reset();
    }
}

// The callback is empty because the page redraws on the scheduler's changed() signal, not on the
// end of this call.
void VelmorScheduledPage::appeared() {
    m_s.scheduler->reload(false, [] {});
}

// Merges a burst of signals into one redraw on the next turn of the event loop. The flag is
// lowered before redraw() runs, so a change signalled during the redraw queues another instead of
// being lost. With the page as context object, a call still queued when the page is destroyed is
// dropped.
void VelmorScheduledPage::scheduleRedraw() {
    if (m_redrawPending) return;
    m_redrawPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_redrawPending = false;
            redraw();
        },
        Qt::QueuedConnection);
}

// Reminders that have gone off, in the order given; a job whose done flag is unset counts as not
// done. The test must stay the exact opposite of the one in listed(), or a job would show up in
// both lists or in neither.
std::vector<VelmorScheduledJob> VelmorScheduledPage::doneReminders(
    const std::vector<VelmorScheduledJob>& jobs) {
    std::vector<VelmorScheduledJob> out;
    for (const auto& j : jobs) {
        if (j.runs == "remind" && j.done.value_or(false)) out.push_back(j);
    }
    return out;
}

// What doneReminders() leaves out, in the same order. A job of another kind stays here even when
// its done flag is set.
std::vector<VelmorScheduledJob> VelmorScheduledPage::listed(const std::vector<VelmorScheduledJob>& jobs) {
    std::vector<VelmorScheduledJob> out;
    for (const auto& j : jobs) {
        if (!(j.runs == "remind" && j.done.value_or(false))) out.push_back(j);
    }
    return out;
}

// A job with no entry in the state counts as off. With three listed jobs and a state of one true
// and one false, the result is 1 and the header reads "1 of 3 on".
int VelmorScheduledPage::onCount(const std::vector<VelmorScheduledJob>& listed,
                                 const VelmorScheduleState& state) {
    int n = 0;
    for (const auto& j : listed) {
        auto it = state.on.find(j.name);
        if (it != state.on.end() && it->second) ++n;
    }
    return n;
}

// Adds 15 percent and rounds up to the next half dollar. An estimate of 4.00 becomes 4.60, doubled
// 9.20, rounded up 10, halved 5.00. For a positive estimate the result is above it, so taking the
// offer ends the condition that showed the notice, until the estimate grows again.
double VelmorScheduledPage::raisedCap(double estimate) {
    return std::ceil(estimate * 1.15 * 2) / 2;
}

std::string VelmorScheduledPage::budgetText(double estimate, double cap) {
    return "The jobs switched on cost about $" + money(estimate) +
           " a day at list price (a rough guess from their runs), more than your daily cap of $" +
           money(cap) + ". On a busy day the last paid runs are skipped, one line each in the run log.";
}

std::string VelmorScheduledPage::raiseTitle(double raised) {
    return "Raise the Cap to $" + money(raised);
}

// The count appears only while the list is folded: 1 gives "Done: 1 reminder", 3 gives "Done: 3
// reminders".
std::string VelmorScheduledPage::doneLink(int done, bool showing) {
    if (showing) return "Hide done reminders";
    return "Done: " + std::to_string(done) + " reminder" + (done == 1 ? "" : "s");
}

// Falls back to the bare word "done" when the job has no last run or its date does not read, so
// the line always has a second half.
std::string VelmorScheduledPage::doneLine(const VelmorScheduledJob& job, double now,
                                          const icu::TimeZone& zone) {
    std::string when = "done";
    if (job.lastRun) {
        if (auto at = VelmorSchedule::date(*job.lastRun))
            when = "went off " + VelmorSchedule::words(*at, now, zone);
    }
    return job.plainName() + " \u00b7 " + when;
}

// Rows in layout order, which is the order on screen; m_rows cannot give that, being looked up by
// name. The cast skips layout items that hold no job row.
std::vector<VelmorScheduledRow*> VelmorScheduledPage::rows() const {
    std::vector<VelmorScheduledRow*> out;
    for (int i = 0; i < m_rowsColumn->count(); ++i) {
        if (auto* row = qobject_cast<VelmorScheduledRow*>(m_rowsColumn->itemAt(i)->widget()))
            out.push_back(row);
    }
    return out;
}

// Clears a finished run before toggling, because drawCard shows the card for as long as a run
// exists. After a failure with the card open, one click therefore closes it; after a success,
// which has already lowered m_adding, one click opens it fresh. A working run is left alone, so
// its card stays visible whichever way m_adding flips.
void VelmorScheduledPage::clickAdd() {
    if (m_s.actions) {
        auto run = m_s.actions->run(kNewJobKey);
        if (run && run->state != VelmorActions::Run::State::Working) {
            m_s.actions->clear(kNewJobKey);
            m_cardState.reset();
        }
    }
    m_adding = !m_adding;
    redraw();
}

// At most one row is open: opening a row closes the others, and toggling the open one leaves none.
// The log is loaded only on opening, after the row has been unfolded.
void VelmorScheduledPage::toggleRow(const std::string& name) {
    m_openRow = m_openRow == name ? std::nullopt : std::optional<std::string>(name);
    for (auto& [rowName, row] : m_rows) row->setOpen(m_openRow == rowName);
    if (m_openRow == name) m_s.scheduler->loadLog(name);
}

// Safe to repeat at any time, since everything is worked out from the scheduler, the runs, the
// budget and the page's own flags. Done reminders are split off first, so the header count and the
// rows cover the same jobs.
void VelmorScheduledPage::redraw() {
    const VelmorScheduler& scheduler = *m_s.scheduler;
    const auto shown = listed(scheduler.jobs());
    const auto done = doneReminders(scheduler.jobs());

    m_onCount->setVisible(!shown.empty());
    m_onCount->setText(
        q(std::to_string(onCount(shown, scheduler.state())) + " of " + std::to_string(shown.size()) + " on"));
    m_add->setIcon(
        VelmorSymbols::pixmap(m_adding ? "xmark" : "plus", 12, colorFromHex("#ECE6DC"), devicePixelRatioF()));
    drawCard();
    drawBudget(shown);
    m_problem->setVisible(scheduler.problem().has_value());
    m_problem->setText(q(scheduler.problem().value_or("")));

    // Tests all jobs rather than the listed ones: when only done reminders remain, the list must
    // stay visible because the link that unfolds them sits inside it.
    m_list->setVisible(!scheduler.jobs().empty());
    m_empty->setVisible(scheduler.jobs().empty());
    m_empty->setText(
        scheduler.loaded()
            ? "Nothing yet. Ask Velmor in the chat to remind you of something, or add a job with +."
            : "Reading the list\u2026");
    drawRows(shown);
    drawDone(done);
}

// The card shows while it is being filled in or while a run exists, so a run's line stays readable
// after m_adding is lowered. The words box gives way while the run is working, which keeps a
// second job from being sent from it meanwhile.
void VelmorScheduledPage::drawCard() {
    std::optional<VelmorActions::Run> run;
    if (m_s.actions) run = m_s.actions->run(kNewJobKey);
    m_card->setVisible(m_s.actions && (m_adding || run));
    if (m_words) m_words->setVisible(!(run && run->state == VelmorActions::Run::State::Working));
}

// The key is the pair of figures as shown, or empty when no warning is due. With an estimate of
// 4.00 and a cap of 3.00 it is "4.00/3.00"; an unchanged key returns early, so the notice is not
// replaced under the pointer by redraws that have nothing to do with it.
void VelmorScheduledPage::drawBudget(const std::vector<VelmorScheduledJob>&) {
    QWidget* holder = m_budgetSlot->parentWidget();
    std::string key;
    double estimate = 0;
    double cap = 0;
    if (m_s.budget && m_s.budget->on(VelmorBudget::Kind::Jobs)) {
        estimate = m_s.scheduler->dayEstimate();
        cap = m_s.budget->dayCap();
        if (estimate > cap) key = money(estimate) + "/" + money(cap);
    }
    if (key == m_budgetShown) return;
    m_budgetShown = key;
    retireWidget(m_budgetNotice);
    m_budgetNotice = nullptr;
    holder->setVisible(!key.empty());
    if (key.empty()) return;
    const double raised = raisedCap(estimate);
    VelmorBudget* budget = m_s.budget;
    // The button keeps the raised figure worked out here, so it sets exactly the amount its title
    // names. The budget's changed() leads to a queued redraw, so that signal does not retire the
    // notice from inside its own click.
    m_budgetNotice = new VelmorInkNotice(
        VelmorInk::amber(), q(budgetText(estimate, cap)), q(raiseTitle(raised)),
        [budget, raised] { budget->setDayCap(raised); }, holder);
    m_budgetNotice->setObjectName("budgetNotice");
    m_budgetSlot->addWidget(m_budgetNotice);
}

// Matches the row widgets to the jobs by name: rows of vanished jobs are retired, known ones get
// the new job data, and new ones are made. Reusing widgets keeps a row's own state across redraws.
// The erase comes first so that no row of a vanished job is left in m_rows for toggleRow to reach.
void VelmorScheduledPage::drawRows(const std::vector<VelmorScheduledJob>& shown) {
    std::set<std::string> names;
    for (const auto& j : shown) names.insert(j.name);
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (!names.count(it->first)) {
            retireWidget(it->second);
            it = m_rows.erase(it);
        } else {
            ++it;
        }
    }
    int index = 0;
    for (const auto& job : shown) {
        VelmorScheduledRow*& row = m_rows[job.name];
        if (!row) {
            const std::string name = job.name;
            // The callback holds a copy of the name, since the job reference is gone once this
            // loop moves on.
            row = new VelmorScheduledRow(
                job, *m_s.scheduler, m_s.clock, [this, name] { toggleRow(name); },
                m_rowsColumn->parentWidget());
        } else {
            row->setJob(job);
        }
        row->setOpen(m_openRow == job.name);
        // A new row is not in the layout yet, so indexOf gives -1 and it is inserted here. Known
        // rows move only when out of place: going from A, B, C to C, A, B moves C to the front,
        // after which A and B already sit at 1 and 2.
        if (m_rowsColumn->indexOf(row) != index) {
            m_rowsColumn->removeWidget(row);
            m_rowsColumn->insertWidget(index, row);
        }
        ++index;
    }
}

// The lines hold no state, so they are thrown away and rebuilt on each redraw, which also brings
// their wording up to the present time. While folded, the old lines are still removed, but the
// clock and the zone are not read. m_showDone outlives an empty list, so the list is also hidden
// when nothing is done.
void VelmorScheduledPage::drawDone(const std::vector<VelmorScheduledJob>& done) {
    m_doneLink->setVisible(!done.empty());
    m_doneLink->setText(q(doneLink(static_cast<int>(done.size()), m_showDone)));
    m_doneLink->updateGeometry();
    auto* column = static_cast<QVBoxLayout*>(m_doneList->layout());
    retireLayoutItems(column);
    m_doneList->setVisible(m_showDone && !done.empty());
    if (!m_showDone) return;
    const double now = m_s.clock.nowSeconds();
    const auto zone = m_s.clock.timeZone();
    for (const auto& job : done) {
        column->addWidget(
            inkLabel(q(doneLine(job, now, *zone)), systemFont(11.5), VelmorInk::faint(), true, m_doneList));
    }
}

}  // namespace velmor
