/*
 * Builds the page of one task: a bar for moving about and rewriting, then the runner notice, the
 * facts, the story or an offer to write it, and an action panel for the task's document. The
 * constructor lays out the lasting frame, and refresh() replaces the bar's items and the body from
 * the sheet, the store and the today model. Showing the page asks the model to load the story,
 * while refreshSoon() folds several requests into one redraw. Sheet, store, today model and panel
 * maker may each be absent, and what depends on them is then left out or disabled.
 */
#include "Velmor/todayview/VelmorTaskPage.h"

#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "Velmor/docs/VelmorDocAction.h"
#include "Velmor/docsview/VelmorDocumentView.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheetview/SheetPageParts.h"
#include "Velmor/summary/VelmorStore.h"
#include "Velmor/summary/VelmorTodayModel.h"
#include "Velmor/todayview/VelmorRefreshControl.h"
#include "Velmor/todayview/VelmorTodayEmpty.h"
#include "Velmor/todayview/VelmorTodayPieces.h"
#include "Velmor/todayview/VelmorTodayRunnerNotice.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"
#include "shared/text/Counted.h"

namespace velmor {

namespace {

VelmorToday::Time taskWallNow(const VelmorTodayDeps& s) {
    // Follows the services' clock when there is one, as the refresh control does, so both parts of
    // the page agree on the time.
    if (!s.now) return std::chrono::system_clock::now();
    return VelmorToday::Time(
        std::chrono::duration_cast<VelmorToday::Time::duration>(std::chrono::duration<double>(s.now())));
}

// The icon's colour and the enabled state are fixed at creation, so a change in the sheet's
// history shows only once rebuildBar() makes new buttons.
QPushButton* nav(const QString& symbol, const QString& help, bool enabled, std::function<void()> action,
                 QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setFixedSize(24, 22);
    setPlainToolTip(b, help);
    // The button has an icon and no text, so screen readers need the name set here.
    b->setAccessibleName(help);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    b->setIcon(QIcon(VelmorSymbols::pixmap(symbol, 12, colorFromHex(enabled ? "#D6D0C5" : "#4E4A43"), 2.0)));
    b->setIconSize(QSize(12, 12));
    b->setStyleSheet("QPushButton { border:none; background:transparent; }");
    b->setEnabled(enabled);
    QObject::connect(b, &QPushButton::clicked, b, [action = std::move(action)] { action(); });
    return b;
}

}  // namespace

std::string VelmorTaskPage::timeLine(const VelmorSummary::TaskInfo& task, VelmorToday::Time now) {
    std::vector<VelmorToday::Time> times;
    for (const auto& e : task.events.value_or(std::vector<VelmorSummary::Event>{})) {
        // Events without a time, or with one that cannot be read, are passed over. If none is left
        // the line is empty and facts() leaves it out.
        if (!e.at) continue;
        if (auto t = VelmorToday::internetTime(*e.at)) times.push_back(*t);
    }
    if (times.empty()) return {};
    // The earliest and latest are searched for, so the events may come in any order.
    const auto [first, last] = std::minmax_element(times.begin(), times.end());
    const VelmorToday::Chip chip = VelmorToday::chip(task.state);
    if (chip == VelmorToday::Chip::Ready)
        return "written " + VelmorToday::clock(*first, now) + " \u00B7 not started";
    // A running task is measured up to now, any other to its last event. With events at 09:00 and
    // 10:30 and now at 11:00, a running task spans two hours and a finished one an hour and a
    // half. A single event on a task that is not running spans 0 seconds.
    const VelmorToday::Time end = chip == VelmorToday::Chip::Running ? now : *last;
    return "since " + VelmorToday::clock(*first, now) + " \u00B7 " +
           VelmorToday::span(std::chrono::duration<double>(end - *first).count());
}

std::string VelmorTaskPage::counts(const VelmorSummary::TaskInfo& task) {
    // A list that is absent counts as 0, the same as an empty one.
    return counted(task.events ? task.events->size() : 0, "event", "events") + " \u00B7 " +
           counted(task.sources ? task.sources->size() : 0, "source", "sources");
}

std::optional<std::string> VelmorTaskPage::documentOf(const std::string& id,
                                                      const std::optional<std::string>& dataRoot) {
    if (!dataRoot) return std::nullopt;
    // pathForTask picks the document; this function only lends it a way to list a folder below the
    // data root. The root is copied into the lambda, so it does not depend on the argument's
    // lifetime.
    return VelmorDocAction::pathForTask(id, [root = *dataRoot](const std::string& folder) {
        std::vector<std::string> names;
        const QDir dir(QString::fromStdString(root + "/" + folder));
        // Files only and sorted by name, so the order does not hang on the file system. A folder
        // that does not exist gives an empty list.
        for (const QString& n : dir.entryList(QDir::Files, QDir::Name)) names.push_back(n.toStdString());
        return names;
    });
}

VelmorTaskPage::VelmorTaskPage(std::string id, VelmorTodayDeps services, QWidget* parent)
    : QWidget(parent), m_id(std::move(id)), m_s(std::move(services)) {
    setObjectName("page-task");
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    m_bar = new QWidget(this);
    m_bar->setFixedHeight(40);
    m_barRow = new QHBoxLayout(m_bar);
    m_barRow->setContentsMargins(12, 0, 12, 0);
    m_barRow->setSpacing(4);
    outer->addWidget(m_bar);
    auto* rule = new QWidget(this);
    rule->setFixedHeight(1);
    rule->setStyleSheet("background:rgba(255,255,255,0.06);");
    outer->addWidget(rule);
    auto* holder = new QWidget(this);
    outer->addWidget(holder, 1);
    m_column = sheetPageColumn(holder);
    m_column->setContentsMargins(26, 20, 26, 20);
    // Lifts any width limit on the column; the story sets its own of 760 further down.
    m_column->parentWidget()->setMaximumWidth(QWIDGETSIZE_MAX);
    m_column->setSpacing(12);
    m_notice = new VelmorTodayRunnerNotice(m_s, m_column->parentWidget());
    // The notice is made once and stays first in the column. Redraws refresh it in place and
    // replace only the body below it.
    m_column->insertWidget(0, m_notice);
    refresh();
}

void VelmorTaskPage::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    appear();
}

void VelmorTaskPage::appear() {
    if (!m_s.today) return;
    // Runs at every showing, not at construction, so a page that is built but never shown asks for
    // no story.
    m_s.today->appear();
    m_s.today->load(VelmorTodayTarget::forTask(m_id));
}

void VelmorTaskPage::refreshSoon() {
    // Further calls before the queued redraw runs are dropped, so ten changes in one turn of the
    // event loop cost one rebuild.
    if (m_queued) return;
    m_queued = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before refresh(), so a request made during the redraw queues another one instead
        // of being lost.
        m_queued = false;
        refresh();
    });
}

void VelmorTaskPage::rebuildBar() {
    // The old buttons go here; m_back and m_forward are set anew right below and must not be used
    // in between.
    retireLayoutItems(m_barRow);
    VelmorSheetModel* sheet = m_s.sheet;
    // Without a sheet the button is disabled and cannot be clicked, so the lambda may use the
    // pointer unchecked. The same holds for forward.
    m_back = nav(
        "chevron.left", QString("Back (Ctrl+[)"), sheet && sheet->index() > 0, [sheet] { sheet->back(); },
        m_bar);
    m_back->setObjectName("back");
    m_forward = nav(
        "chevron.right", QString("Forward (Ctrl+])"), sheet && sheet->canGoForward(),
        [sheet] { sheet->forward(); }, m_bar);
    m_forward->setObjectName("forward");
    m_barRow->addWidget(m_back);
    m_barRow->addWidget(m_forward);
    m_barRow->addSpacing(6);
    QFont mono = systemFont(12, QFont::Medium);
    mono.setFamily("monospace");
    auto* name =
        inkLabel(QString::fromStdString("task \u00B7 " + m_id), mono, QColor("#A39D92"), false, m_bar);
    name->setObjectName("taskName");
    m_barRow->addWidget(name);
    m_barRow->addStretch(1);
    m_barRow->addSpacing(8);
    if (sheet && sheet->toast()) {
        auto* toast = inkLabel(QString::fromStdString(*sheet->toast()), systemFont(11), QColor("#B8B2A7"),
                               false, m_bar);
        toast->setStyleSheet("background:rgba(255,255,255,0.08); padding:3px 8px;");
        toast->setObjectName("toast");
        m_barRow->addWidget(toast);
    }
    const VelmorTodayTarget target = VelmorTodayTarget::forTask(m_id);
    // Stays empty when the model holds no story for this id; the control then has no write-again
    // button.
    std::optional<VelmorTodayModel::Page> page;
    if (m_s.today) {
        if (const auto it = m_s.today->tasks().find(m_id); it != m_s.today->tasks().end()) page = it->second;
    }
    m_barRow->addWidget(
        new VelmorRefreshControl(m_s, target, page, m_s.store ? m_s.store->summary() : std::nullopt, m_bar));
}

QWidget* VelmorTaskPage::facts(const VelmorSummary::TaskInfo& task) {
    // The row is a child of m_body, so refresh() must have made the new body before it calls this.
    auto* row = new QWidget(m_body);
    row->setObjectName("facts");
    setPlainToolTip(row, QString::fromStdString(task.statusText.value_or("")));
    auto* r = new QHBoxLayout(row);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(10);
    r->addWidget(VelmorTodayPieces::stateChip(VelmorToday::chip(task.state), row), 0, Qt::AlignVCenter);
    const std::string time = timeLine(task, taskWallNow(m_s));
    if (!time.empty()) {
        auto* t = inkLabel(QString::fromStdString(time), appFont(), QColor("#A39D92"), false, row);
        t->setObjectName("timeLine");
        r->addWidget(t, 0, Qt::AlignVCenter);
    }
    auto* c = inkLabel(QString::fromStdString(counts(task)), appFont(), VelmorInk::faint(), false, row);
    c->setObjectName("counts");
    r->addWidget(c, 0, Qt::AlignVCenter);
    r->addStretch(1);
    return row;
}

void VelmorTaskPage::refresh() {
    rebuildBar();
    m_notice->refresh();
    // Parts built with the body as their parent go with it, so a redraw has no single widgets to
    // clear away.
    retireWidget(m_body);
    m_body = new QWidget(m_column->parentWidget());
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(12);
    // Used within this call only and not kept, since the next redraw looks the task up again.
    const VelmorSummary::TaskInfo* task = nullptr;
    if (m_s.store && m_s.store->summary() && m_s.store->summary()->tasks) {
        for (const auto& t : *m_s.store->summary()->tasks) {
            // The first entry with this id wins. If there is none, only the facts row is missing
            // and the rest of the page is still built.
            if (t.id == m_id) {
                task = &t;
                break;
            }
        }
    }
    if (task) body->addWidget(facts(*task));
    const VelmorTodayTarget target = VelmorTodayTarget::forTask(m_id);
    // Three cases: a story is shown, a target marked missing gets the offer to write it, and with
    // neither the space stays empty. The offer thus waits until the model has marked the story as
    // missing.
    if (m_s.today) {
        if (const auto it = m_s.today->tasks().find(m_id); it != m_s.today->tasks().end()) {
            VelmorDocumentView::Options options;
            options.selectable = true;
            auto* doc = new VelmorDocumentView(it->second.doc, options, m_body);
            doc->setObjectName("taskStory");
            doc->setMaximumWidth(760);
            VelmorSheetModel* sheet = m_s.sheet;
            // The sheet pointer and the target are captured by value, as both are locals gone by
            // the time a link is clicked.
            connect(doc, &VelmorDocumentView::linkActivated, this,
                    [sheet, target](const QString& link) { VelmorTodayPieces::follow(sheet, target, link); });
            body->addWidget(doc);
        } else if (m_s.today->missing().count(target)) {
            body->addWidget(new VelmorTodayEmpty(m_s,
                                                 "Velmor has not written this task's story yet: when it "
                                                 "started, what has been done, what waits on "
                                                 "you, what blocks it, with sources.",
                                                 "Write it", target, m_body));
        }
    }
    if (m_s.actionPanel) {
        // Without a sheet there is no data root, documentOf() then gives no path and the panel is
        // left out.
        const std::optional<std::string> root = m_s.sheet ? m_s.sheet->dataRoot() : std::nullopt;
        if (const auto path = documentOf(m_id, root)) {
            // The panel maker may return null for a path it has nothing to show for.
            if (QWidget* panel = m_s.actionPanel(*path, m_body)) body->addWidget(panel);
        }
    }
    // Goes just before the column's last item, so that item stays at the end after every redraw
    // and the notice stays on top.
    m_column->insertWidget(m_column->count() - 1, m_body);
}

}  // namespace velmor
