/*
 * Builds one job's row once and then keeps filling it in: the constructor lays out the header, the
 * switch and the detail area, and refresh sets their words, colours and visibility from the job
 * and the scheduler. Clicks go out as scheduler calls or through the toggle callback, and the
 * scheduler's changed signal brings the outcome back through refresh. The static functions work
 * out wording and editor choices from their arguments alone. Two parts are rebuilt along the way:
 * the last-run labels at each refresh, and the time editor when buildEditor finds that what it
 * shows no longer fits.
 */
#include "Velmor/scheduleview/VelmorScheduledRow.h"
#include "Velmor/core/VelmorDates.h"

#include <QAbstractButton>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimeEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>

#include <unicode/gregocal.h>

#include "Velmor/core/QtText.h"
#include "Velmor/schedule/VelmorSchedule.h"
#include "Velmor/scheduleview/VelmorSmallSpinner.h"
#include "Velmor/scheduleview/VelmorSmallSwitch.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorToolTip.h"
#include "shared/text/Counted.h"

namespace velmor {
namespace {

// These three are in minutes, while jobs and the scheduler hold intervals in seconds. 1440 minutes
// is one full day.
constexpr int kStepMinutes = 5;
constexpr int kFewestMinutes = 5;
constexpr int kMostMinutes = 1440;

// The header: one flat button over the whole top of the row, so empty space takes the click too.
class RowHeader : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    // QAbstractButton leaves paintEvent pure virtual, so it has to be defined. It draws nothing
    // because the labels inside paint themselves and the row paints the background behind them.
    void paintEvent(QPaintEvent*) override {}
};

QPushButton* plainButton(const QString& title, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setFlat(true);
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

// The size is written out in px and the vertical padding is fixed at 4px; the caller chooses the
// side padding, the size and the weight.
QString buttonStyle(const QColor& text, const QColor& face, int padX, double points, int weight) {
    return QString(
               "QPushButton { color:%1; background:%2; border:none; border-radius:0; padding:4px %3px; "
               "font-size:%4px; font-weight:%5; }")
        .arg(VelmorInk::css(text), VelmorInk::css(face))
        .arg(padX)
        .arg(points)
        .arg(weight);
}

}  // namespace

// The scheduler is held by reference, so it must outlive the row. The labels start empty here and
// get their words from the refresh at the end, which is why that call comes after all the parts
// exist.
VelmorScheduledRow::VelmorScheduledRow(VelmorScheduledJob job, VelmorScheduler& scheduler,
                                       VelmorScheduleViewClock clock, std::function<void()> toggle,
                                       QWidget* parent)
    : QWidget(parent),
      m_job(std::move(job)),
      m_scheduler(scheduler),
      m_clock(std::move(clock)),
      m_toggle(std::move(toggle)) {
    // Set from the first job; setJob leaves it alone, so it stays true as long as the row keeps a
    // job of the same name.
    setObjectName(q("job:" + m_job.name));
    setAttribute(Qt::WA_Hover);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 10, 12, 10);
    column->setSpacing(0);

    auto* header = new RowHeader(this);
    m_header = header;
    header->setObjectName("rowHeader");
    header->setCursor(Qt::PointingHandCursor);
    // The labels inside paint in the text role that goes with the background role they inherit:
    // the button's would be the button text's (black), not the colour each label carries.
    header->setBackgroundRole(QPalette::Window);
    // The click does not open the row itself: it tells the owner, which answers with setOpen. The
    // check matters because calling an empty std::function throws.
    connect(header, &QAbstractButton::clicked, this, [this] {
        if (m_toggle) m_toggle();
    });
    auto* headRow = new QHBoxLayout(header);
    headRow->setContentsMargins(0, 0, 0, 0);
    headRow->setSpacing(12);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(3);
    auto* line1 = new QHBoxLayout;
    line1->setSpacing(7);
    m_name = inkLabel({}, systemFont(12.5, QFont::DemiBold), colorFromHex("#F4EFE6"), false, header);
    m_name->setObjectName("rowName");
    m_when = inkLabel({}, systemFont(11.5), colorFromHex("#B8B2A7"), false, header);
    m_when->setObjectName("rowWhen");
    line1->addWidget(m_name);
    line1->addWidget(m_when);
    line1->addStretch(1);
    lines->addLayout(line1);
    m_description = inkLabel({}, systemFont(12), colorFromHex("#D6D0C5"), false, header);
    m_description->setObjectName("rowDescription");
    // Ignored lets the layout disregard the text's own width, so a long description is cut at the
    // row's edge while closed instead of pushing the row wider.
    m_description->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    lines->addWidget(m_description);
    auto* line3 = new QHBoxLayout;
    line3->setSpacing(12);
    m_next = inkLabel({}, systemFont(11), colorFromHex("#A39D92"), false, header);
    m_next->setObjectName("rowNext");
    m_lastBox = new QWidget(header);
    m_lastBox->setObjectName("rowLast");
    m_lastLine = new QHBoxLayout(m_lastBox);
    m_lastLine->setContentsMargins(0, 0, 0, 0);
    m_lastLine->setSpacing(4);
    line3->addWidget(m_next);
    line3->addWidget(m_lastBox);
    line3->addStretch(1);
    lines->addLayout(line3);
    headRow->addLayout(lines, 1);
    // Keeps the text clear of the switch, which placeSwitch lays over this end of the header and
    // which no layout makes room for.
    headRow->addSpacing(8 + 26);
    // Lets a click on the words reach the header button beneath. It covers only the labels that
    // exist now; refresh does the same for the last-run labels it makes.
    for (QLabel* l : header->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_lastBox->setAttribute(Qt::WA_TransparentForMouseEvents);
    column->addWidget(header);

    // The switch lies over the header's top trailing corner, outside the button.
    m_switch = new VelmorSmallSwitch(this);
    m_switch->setObjectName("rowSwitch");
    // Listens to clicked, not toggled: refresh calls setChecked, which does not emit clicked, so
    // showing the scheduler's state never writes it back.
    connect(m_switch, &QAbstractButton::clicked, this,
            [this](bool checked) { m_scheduler.setOn(m_job.name, checked); });

    m_detail = new QWidget(this);
    m_detail->setObjectName("rowDetail");
    m_detailColumn = new QVBoxLayout(m_detail);
    m_detailColumn->setContentsMargins(0, 10, 0, 0);
    m_detailColumn->setSpacing(8);
    m_logSpinner = new VelmorSmallSpinner(VelmorInk::faint(), m_detail);
    m_detailColumn->addWidget(m_logSpinner);
    m_log = inkLabel({}, monoFont(10.5), colorFromHex("#B8B2A7"), true, m_detail);
    m_log->setObjectName("rowLog");
    m_log->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_log->setContentsMargins(8, 8, 8, 8);
    m_log->setAutoFillBackground(true);
    {
        QPalette pal = m_log->palette();
        // Black at 64 of 255, about a quarter opaque, so the row's own background shows through.
        // It needs autoFillBackground above to be painted at all.
        pal.setColor(QPalette::Window, QColor(0, 0, 0, 64));
        m_log->setPalette(pal);
    }
    m_detailColumn->addWidget(m_log);
    m_message = inkLabel({}, systemFont(11.5), colorFromHex("#D6D0C5"), true, m_detail);
    m_message->setObjectName("rowMessage");
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detailColumn->addWidget(m_message);
    // The time editor goes here, at index 3.
    auto* bar = new QHBoxLayout;
    bar->setSpacing(8);
    // The button has no title of its own. Its words and spinner are child widgets in a layout, so
    // refresh sets its minimum size and its accessible name by hand.
    m_runNow = plainButton({}, m_detail);
    m_runNow->setObjectName("runNow");
    auto* runRow = new QHBoxLayout(m_runNow);
    runRow->setContentsMargins(12, 4, 12, 4);
    runRow->setSpacing(5);
    m_runSpinner = new VelmorSmallSpinner(VelmorInk::faint(), m_runNow);
    m_runLabel = inkLabel({}, systemFont(11.5, QFont::DemiBold), VelmorInk::onChosen(), false, m_runNow);
    m_runLabel->setObjectName("runNowLabel");
    runRow->addWidget(m_runSpinner);
    runRow->addWidget(m_runLabel);
    connect(m_runNow, &QPushButton::clicked, this, [this] { m_scheduler.runNow(m_job.name); });
    bar->addWidget(m_runNow);
    m_remove = plainButton("Remove", m_detail);
    m_remove->setObjectName("remove");
    m_remove->setToolTip("Takes it off the list");
    m_remove->setStyleSheet(buttonStyle(VelmorInk::red(), VelmorInk::rule(), 10, 11.5, 500));
    connect(m_remove, &QPushButton::clicked, this, [this] { m_scheduler.remove(m_job.name); });
    bar->addWidget(m_remove);
    bar->addStretch(1);
    m_detailColumn->addLayout(bar);
    column->addWidget(m_detail);

    // With this as the context object, the connection ends when the row is destroyed, so a later
    // change does not reach a dead row.
    connect(&m_scheduler, &VelmorScheduler::changed, this, &VelmorScheduledRow::refresh);
    refresh();
}

// An equal job returns early, so the owner can hand over the same job at each redraw without
// making the row refresh.
void VelmorScheduledRow::setJob(VelmorScheduledJob job) {
    if (job == m_job) return;
    m_job = std::move(job);
    refresh();
}

// refresh fills and shows the detail area; update repaints the background, which paintEvent fills
// while the row is open.
void VelmorScheduledRow::setOpen(bool open) {
    if (open == m_open) return;
    m_open = open;
    refresh();
    update();
}

// The checks run from the most immediate state down: running, then waiting in the queue, then the
// next planned time. A queued job therefore says it is waiting even if it also has a planned time,
// and "off" appears when the scheduler gives no next run.
std::string VelmorScheduledRow::nextText(const VelmorScheduledJob& job, const VelmorScheduler& scheduler,
                                         double now, const icu::TimeZone& zone) {
    if (scheduler.running() == job.name) return "running now";
    const auto& queue = scheduler.queue();
    if (std::find(queue.begin(), queue.end(), job.name) != queue.end()) return "next: after the one running";
    const std::optional<double> next = scheduler.nextRun(job, now);
    if (!next) return "off";
    // A planned time that has already come reads as now, so the row does not show a past date as
    // the next one.
    if (*next <= now) return "next: now";
    return "next " + VelmorSchedule::words(*next, now, zone);
}

std::optional<VelmorScheduledRow::Last> VelmorScheduledRow::lastText(const VelmorScheduledJob& job,
                                                                     double now, const icu::TimeZone& zone) {
    if (!job.lastRun) return std::nullopt;
    const std::optional<double> at = VelmorSchedule::date(*job.lastRun);
    // A date that does not read counts as no last run, so the outcome, duration and cost are left
    // out with it.
    if (!at) return std::nullopt;
    Last last;
    last.when = "last " + VelmorSchedule::words(*at, now, zone);
    // A run with no recorded exit code counts as ok; only a code other than 0 reads as failed.
    last.ok = !job.exit || *job.exit == 0;
    if (job.seconds) last.seconds = std::to_string(*job.seconds) + " s";
    if (job.costUsd) {
        char buf[64];
        // Rounds to cents, so 0.074 gives "$0.07". snprintf cuts off anything past the 64 bytes
        // instead of writing beyond them.
        std::snprintf(buf, sizeof buf, "$%.2f", *job.costUsd);
        last.cost = buf;
    }
    return last;
}

// Order decides here: a pending interval wins, then the job's own interval, then a pending
// calendar, then the job's calendar. A job with an interval therefore keeps the interval editor
// even if a calendar time is pending for it.
VelmorScheduledRow::Editor VelmorScheduledRow::editorFor(
    const VelmorScheduledJob& job, const std::optional<VelmorScheduler::PendingTime>& pending) {
    Editor e;
    if (pending && pending->interval) {
        e.kind = Editor::Kind::Interval;
        e.interval = *pending->interval;
        return e;
    }
    if (job.interval) {
        e.kind = Editor::Kind::Interval;
        e.interval = *job.interval;
        return e;
    }
    const auto& calendar = pending && pending->calendar ? pending->calendar : job.calendar;
    // One picker can show one time of day, so the calendar must have exactly one entry and that
    // entry must name an hour. An entry with Hour 9 and Minute 30 gets a picker; two entries, or
    // one with only a Minute, get no editor.
    if (!calendar || calendar->size() != 1 || !calendar->front().count("Hour")) return e;
    e.kind = Editor::Kind::Calendar;
    e.entry = calendar->front();
    return e;
}

// A direction of zero or less steps down. The result is clamped but not rounded to a multiple of
// five: 7 goes up to 12, 1438 goes up to 1440, and 8 goes down to 5.
std::int64_t VelmorScheduledRow::stepMinutes(std::int64_t shown, int direction) {
    std::int64_t next = shown + (direction > 0 ? kStepMinutes : -kStepMinutes);
    return std::clamp<std::int64_t>(next, kFewestMinutes, kMostMinutes);
}

// Any value of usesModel other than exactly "yes" reads as no model. When no route is given, the
// words are those for ClaudeLogin.
std::string VelmorScheduledRow::runNowTip(const VelmorScheduledJob& job, std::optional<VelmorRoute> route) {
    if (job.usesModel != "yes") return "Runs it now (no model)";
    return "Runs it now on " + routeWords(route.value_or(VelmorRoute::ClaudeLogin)) + " (it uses the model)";
}

std::pair<int, int> VelmorScheduledRow::pickerTime(const VelmorScheduledJob::CalendarEntry& entry, double now,
                                                   const icu::TimeZone& zone) {
    UErrorCode status = U_ZERO_ERROR;
    auto made = VelmorDates::calendar(zone);
    if (!made) return {0, 0};
    icu::Calendar& cal = *made;
    // Starts from today's date so that the hour and minute land on it, which lets today's summer
    // time rules apply. ICU counts in milliseconds, hence the factor of 1000.
    cal.setTime(now * 1000.0, status);
    const auto hour = entry.count("Hour") ? entry.at("Hour") : 0;
    const auto minute = entry.count("Minute") ? entry.at("Minute") : 0;
    cal.set(UCAL_HOUR_OF_DAY, static_cast<int32_t>(hour));
    cal.set(UCAL_MINUTE, static_cast<int32_t>(minute));
    cal.set(UCAL_SECOND, 0);
    cal.set(UCAL_MILLISECOND, 0);
    // A wall time that summer time skips reads as the later side of the gap: the next one that exists.
    cal.setSkippedWallTimeOption(UCAL_WALLTIME_NEXT_VALID);
    // ICU works out the set fields here, so the skipped-time option has to be in place before this
    // call. Where clocks jump from 02:00 to 03:00, an entry of 02:30 comes out as 03:00.
    const UDate at = cal.getTime(status);
    // ICU calls do nothing once status holds an error, so it is cleared before the fallback, which
    // shows the current time.
    if (U_FAILURE(status)) {
        status = U_ZERO_ERROR;
        cal.setTime(now * 1000.0, status);
    } else {
        // Sets the calendar to the resolved instant so the fields read below belong to a time that
        // exists, not to the hour and minute put in.
        cal.setTime(at, status);
    }
    return {cal.get(UCAL_HOUR_OF_DAY, status), cal.get(UCAL_MINUTE, status)};
}

// Safe to repeat: it runs on each scheduler change, on a new job and on opening or closing. The
// header and switch are always brought up to date, the detail area only while the row is open.
void VelmorScheduledRow::refresh() {
    const double now = m_clock.nowSeconds();
    const auto zone = m_clock.timeZone();
    // Waiting in the queue counts as busy too, so Run now cannot be pressed again for a job that
    // is already lined up.
    const bool busy = m_scheduler.running() == m_job.name ||
                      std::find(m_scheduler.queue().begin(), m_scheduler.queue().end(), m_job.name) !=
                          m_scheduler.queue().end();

    m_name->setText(q(m_job.plainName()));
    setPlainToolTip(m_name, q(m_job.name));
    m_when->setText(q(m_scheduler.whenText(m_job)));
    m_description->setText(q(m_job.plainDescription()));
    m_description->setWordWrap(m_open);
    m_next->setText(q(nextText(m_job, m_scheduler, now, *zone)));

    // The line holds from one label ("never run") to four (date, outcome, seconds, cost), so it is
    // emptied and made again instead of being patched.
    retireLayoutItems(m_lastLine);
    const QColor lineInk = colorFromHex("#A39D92");
    if (std::optional<Last> last = lastText(m_job, now, *zone)) {
        m_lastLine->addWidget(inkLabel(q(last->when), systemFont(11), lineInk, false, m_lastBox));
        auto* mark = inkLabel(last->ok ? "ok" : "failed", systemFont(11),
                              last->ok ? colorFromHex("#8BD49C") : colorFromHex("#F28B82"), false, m_lastBox);
        mark->setObjectName("rowOutcome");
        m_lastLine->addWidget(mark);
        if (last->seconds)
            m_lastLine->addWidget(inkLabel(q(*last->seconds), systemFont(11), lineInk, false, m_lastBox));
        if (last->cost)
            m_lastLine->addWidget(inkLabel(q(*last->cost), systemFont(11), lineInk, false, m_lastBox));
    } else {
        m_lastLine->addWidget(inkLabel("never run", systemFont(11), lineInk, false, m_lastBox));
    }
    for (QLabel* l : m_lastBox->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);

    const bool on = m_scheduler.isOn(m_job.name);
    m_switch->setChecked(on);
    setPlainToolTip(m_switch, on ? "On: Velmor runs it on time" : "Off");
    m_switch->setAccessibleName(q(m_job.plainName() + (on ? ", on" : ", off")));

    m_detail->setVisible(m_open);
    // A closed row leaves its detail area as it was. That is why setOpen refreshes: without it the
    // row would open on old contents.
    if (m_open) {
        const auto log = m_scheduler.logs().find(m_job.name);
        // A missing entry and an empty one differ: with no entry the spinner shows, while an entry
        // without lines reads "No log lines."
        const bool haveLog = log != m_scheduler.logs().end();
        m_logSpinner->setVisible(!haveLog);
        m_log->setVisible(haveLog);
        if (haveLog) {
            std::string text;
            for (const std::string& l : log->second) text += (text.empty() ? "" : "\n") + l;
            m_log->setText(log->second.empty() ? "No log lines." : q(text));
        }
        const auto message = m_scheduler.lines().find(m_job.name);
        m_message->setVisible(message != m_scheduler.lines().end());
        if (message != m_scheduler.lines().end()) m_message->setText(q(message->second));

        const auto pendingAt = m_scheduler.pendingTime().find(m_job.name);
        std::optional<VelmorScheduler::PendingTime> pending;
        if (pendingAt != m_scheduler.pendingTime().end()) pending = pendingAt->second;
        // The pending time is passed along so the editor can show a newly chosen time while the
        // job still carries the old one.
        buildEditor(editorFor(m_job, pending));

        m_runSpinner->setVisible(busy);
        m_runLabel->setText(busy ? "Running" : "Run now");
        // The words' colour goes in the button's style sheet with its face: restyling the button
        // puts back the palette its label had when first styled, so a colour set on the label
        // alone is lost. Soft, not faint, while busy: faint falls under 4.5:1 on the grey face.
        m_runNow->setStyleSheet(
            QString("QPushButton { background:%1; border:none; border-radius:0; } QLabel { color:%2; }")
                .arg(VelmorInk::css(busy ? VelmorInk::rule() : VelmorInk::chosen()),
                     VelmorInk::css(busy ? VelmorInk::soft() : VelmorInk::onChosen())));
        m_runNow->setEnabled(!busy);
        setPlainToolTip(m_runNow, q(runNowTip(m_job, m_clock.route ? m_clock.route() : std::nullopt)));
        // A push button's own size hint does not count a layout placed inside it, so the size is
        // taken from the layout. It is taken again each time because the words and the spinner
        // change.
        m_runNow->setMinimumSize(m_runNow->layout()->sizeHint());
        m_runNow->setAccessibleName(busy ? "Running" : "Run now");
        m_remove->setVisible(m_job.source == "user");
        // Held back while any job is running, not just this one.
        m_remove->setEnabled(!m_scheduler.running().has_value());
    }
    placeSwitch();
}

// Takes one of three paths: an interval editor already on screen gets its new number in place, an
// editor that matches or has the focus is kept, and otherwise the old one is deleted and a new one
// built. m_editorShown records what is on screen and decides between them.
void VelmorScheduledRow::buildEditor(const Editor& editor) {
    const bool changed = m_scheduler.changedTime().count(m_job.name) > 0;
    // The stepper follows each step in place: its buttons keep the keys after a click, and the
    // one clicked may be the one asking for this refresh.
    if (editor.kind == Editor::Kind::Interval && m_minutes && m_editorShown &&
        m_editorShown->kind == Editor::Kind::Interval) {
        // Recording the new value also makes the comparison below find a match, so the buttons are
        // not rebuilt.
        m_editorShown = editor;
        m_minutes->setText(q(counted(static_cast<std::size_t>(editor.interval / 60), "minute", "minutes")));
    }
    // A picker the person is using keeps its own value until they leave it.
    const bool inUse = m_editor && m_editor->isAncestorOf(QApplication::focusWidget());
    // When a focused editor is kept, m_editorShown keeps its old value too, so a later refresh
    // still sees the difference and can rebuild.
    if (!(m_editorShown && *m_editorShown == editor) && !inUse) {
        delete m_editor;  // never the sender: a click inside it follows in place (above)
        // The picker, buttons and minutes label were children of the deleted widget and went with
        // it, so their pointers are cleared before anything below tests them.
        m_editor = nullptr;
        m_picker = nullptr;
        m_stepUp = m_stepDown = nullptr;
        m_minutes = nullptr;
        m_reset = nullptr;
        // Recorded even for None, so the next refresh of a job without an editor finds a match and
        // does nothing.
        m_editorShown = editor;
        if (editor.kind == Editor::Kind::None) return;
        m_editor = new QWidget(m_detail);
        m_editor->setObjectName("timeEditor");
        auto* row = new QHBoxLayout(m_editor);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        const QColor soft = colorFromHex("#B8B2A7");
        if (editor.kind == Editor::Kind::Interval) {
            row->addWidget(inkLabel("Every", systemFont(11.5), soft, false, m_editor));
            const std::int64_t shown = editor.interval / 60;
            m_minutes = inkLabel(q(counted(static_cast<std::size_t>(shown), "minute", "minutes")),
                                 monoFont(11.5), colorFromHex("#ECE6DC"), false, m_editor);
            m_minutes->setObjectName("intervalMinutes");
            row->addWidget(m_minutes);
            const QString stepStyle = buttonStyle(colorFromHex("#ECE6DC"), VelmorInk::rule(), 6, 11.5, 600);
            m_stepDown = plainButton("\u2212", m_editor);
            m_stepDown->setObjectName("stepDown");
            m_stepDown->setAccessibleName("Fewer minutes");
            m_stepDown->setStyleSheet(stepStyle);
            m_stepUp = plainButton("+", m_editor);
            m_stepUp->setObjectName("stepUp");
            m_stepUp->setAccessibleName("More minutes");
            m_stepUp->setStyleSheet(stepStyle);
            for (auto [button, direction] : {std::pair{m_stepDown, -1}, std::pair{m_stepUp, 1}}) {
                connect(button, &QPushButton::clicked, this, [this, direction = direction] {
                    if (!m_editorShown) return;
                    // Reads the interval at click time, so repeated clicks build on the latest
                    // value. An interval of 450 seconds shows 7 minutes; one step up gives 12, and
                    // 720 seconds are handed to the scheduler.
                    const std::int64_t minutes = stepMinutes(m_editorShown->interval / 60, direction);
                    VelmorScheduler::PendingTime time;
                    time.interval = std::max<std::int64_t>(minutes, kFewestMinutes) * 60;
                    m_scheduler.settle(m_job.name, time);
                });
                row->addWidget(button);
            }
        } else {
            // An entry with a weekday does not run each day, so "daily" is left out for it.
            row->addWidget(inkLabel(editor.entry.count("Weekday") ? "Runs at" : "Runs daily at",
                                    systemFont(11.5), soft, false, m_editor));
            m_picker = new QTimeEdit(m_editor);
            m_picker->setObjectName("timePicker");
            m_picker->setDisplayFormat("HH:mm");
            m_picker->setFixedWidth(90);
            m_picker->setAccessibleName("Time it runs");
            const auto zone = m_clock.timeZone();
            const auto [h, m] = pickerTime(editor.entry, m_clock.nowSeconds(), *zone);
            // Set before the signal is connected, so filling in the starting time does not count
            // as a change and is not sent to the scheduler.
            m_picker->setTime(QTime(h, m));
            connect(m_picker, &QTimeEdit::timeChanged, this,
                    [this](const QTime& t) { m_scheduler.setTime(m_job, t.hour(), t.minute()); });
            row->addWidget(m_picker);
        }
        m_reset = plainButton("Back to its own time", m_editor);
        m_reset->setObjectName("resetTime");
        m_reset->setStyleSheet(buttonStyle(colorFromHex("#A39D92"), Qt::transparent, 0, 11, 400));
        connect(m_reset, &QPushButton::clicked, this, [this] { m_scheduler.resetTime(m_job); });
        row->addWidget(m_reset);
        row->addStretch(1);
        // The spinner, the log and the message hold places 0 to 2, so 3 puts the editor above the
        // button bar. A widget added before it in the constructor would shift this number.
        m_detailColumn->insertWidget(3, m_editor);
    }
    // Runs for a kept editor as well as a new one, so the link comes and goes with the changed
    // time without a rebuild.
    if (m_reset) m_reset->setVisible(changed);
}

// The 12 and 10 repeat the column's margins so the switch lines up with the header. In a row 400
// wide with a switch 30 wide, it sits at x 358 and ends 12 short of the edge. raise keeps it above
// the header, which would otherwise take its clicks.
void VelmorScheduledRow::placeSwitch() {
    m_switch->move(width() - 12 - m_switch->width(), 10);
    m_switch->raise();
}

void VelmorScheduledRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The switch is in no layout, so it has to be moved by hand whenever the width changes.
    placeSwitch();
}

void VelmorScheduledRow::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    m_hovering = true;
    update();
}

void VelmorScheduledRow::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    m_hovering = false;
    update();
}

void VelmorScheduledRow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_hovering || m_open) p.fillRect(rect(), VelmorInk::hover());
    // Drawn after the hover fill, which would otherwise cover this one-pixel line along the top.
    p.fillRect(QRect(0, 0, width(), 1), VelmorInk::rule());
}

}  // namespace velmor
