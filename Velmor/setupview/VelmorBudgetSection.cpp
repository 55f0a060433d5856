/*
 * Builds the spending section once with blank amounts, then keeps it current by replaying a list
 * of closures. The constructor creates each row and pushes refreshers that read the budget and
 * write into that row's widgets; refresh() runs them in order, at the end of construction and on
 * each VelmorBudget::changed. Clicks go the other way: they call setters on the budget, and the
 * amounts on screen follow once it signals the change. The budget is held by reference, so it must
 * outlive the section.
 */
#include "Velmor/setupview/VelmorBudgetSection.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "Velmor/runner/VelmorRoute.h"
#include "Velmor/setupview/SetupBlocks.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorInkRow.h"

namespace velmor {

using namespace setupblocks;

namespace {

// The return after the switch is reached only by a value outside the listed kinds. A new kind
// needs its own case here, or its checkbox row appears without words.
QString kindLabel(VelmorBudget::Kind kind) {
    switch (kind) {
        case VelmorBudget::Kind::Jobs:
            return "Scheduled jobs";
        case VelmorBudget::Kind::Buttons:
            return "Buttons (Write it, Accept, Read-back, \u2026)";
        case VelmorBudget::Kind::Chat:
            return "Chat";
    }
    return {};
}

// An amount beside its step buttons: right aligned in a cell wide enough for "$100.00".
QLabel* amount(const char* name, QWidget* parent) {
    QLabel* l = inkLabel(QString(), systemFont(13, QFont::Medium), VelmorInk::title(),
                         InkLabel{.figures = true, .name = name}, parent);
    // A minimum rather than a fixed width, because the much longer spent line is shown in the same
    // sort of label and has to grow past it.
    l->setMinimumWidth(52);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return l;
}

QToolButton* stepButton(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setText(text);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    // Holding the button down repeats clicked, so the cap keeps moving by one step for each
    // repeat.
    b->setAutoRepeat(true);
    b->setStyleSheet(
        "QToolButton { color:#ECE6DC; background:rgba(255,255,255,0.10); border:none;"
        " border-radius:4px; min-width:20px; padding:1px 4px; }"
        "QToolButton:disabled { color:#4E4A43; }");
    return b;
}

// The value is passed as a C vararg, so `format` must hold exactly one floating-point conversion.
// "%.2f" with 2.5 gives "$2.50", and "%.0f" with 20 gives "$20".
QString money(const char* format, double value) {
    return "$" + QString::asprintf(format, value);
}

}  // namespace

// Decides everything in this section that differs for billed keys: the default daily cap (2
// instead of 3), the extra sentence in the lead, and the default texts for the kinds and the
// monthly cap. A new key route has to be added here to get them.
bool VelmorBudgetSection::keyRoute(VelmorRoute route) {
    return route == VelmorRoute::AnthropicKey || route == VelmorRoute::Openrouter ||
           route == VelmorRoute::OpenaiKey;
}

// The two routes may differ and serve different sentences: the title comes from the route the AI
// runs on, while the real-money warning depends on the route whose caps are being edited.
QString VelmorBudgetSection::lead(VelmorRoute aiRoute, VelmorRoute budgetRoute) {
    QString s = "For the AI chosen above: " + QString::fromStdString(routeTitle(aiRoute)) +
                ". Kept by the app, not in your folder, so the AI can never raise its own limit.";
    if (keyRoute(budgetRoute)) s += " A key is real money: every kind of run is capped to start.";
    return s;
}

QString VelmorBudgetSection::spent(std::optional<double> today, std::optional<double> month) {
    if (!today) return {};
    // Only a missing `today` blanks the line. A known day with no month yet counts the month as
    // zero: 0.5 and none give $0.50 today and $0.00 this month.
    return QString::asprintf("$%.2f today  \u00B7  $%.2f this month", *today, month.value_or(0.0));
}

double VelmorBudgetSection::step(double value, double by, double low, double high) {
    // A stored value off the step grid or out of bounds comes back onto it.
    const double next = value + by;
    return std::clamp(next, low, high);
}

VelmorBudgetSection::VelmorBudgetSection(VelmorBudget& budget, std::function<VelmorRoute()> aiRoute,
                                         QWidget* parent)
    : QWidget(parent), m_budget(budget), m_aiRoute(std::move(aiRoute)) {
    setObjectName("budgetSection");
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(18);

    auto* leadLine = inkLabel(QString(), systemFont(12), VelmorInk::dim(), kSetupText, this);
    leadLine->setObjectName("budgetLead");
    v->addWidget(leadLine);
    m_refreshers.push_back([this, leadLine] {
        // The callback is asked again on each run, so its answer is not cached. Nothing here
        // listens for a change of the AI route itself; if that changes without the budget
        // signalling, refresh() has to be called for the lead to follow.
        leadLine->setText(lead(m_aiRoute ? m_aiRoute() : m_budget.route(), m_budget.route()));
    });

    // Spent.
    auto* spentBox = new QWidget(this);
    auto* spentStack = new QHBoxLayout(spentBox);
    spentStack->setContentsMargins(0, 0, 0, 0);
    auto* spentValue = amount("budgetSpent", spentBox);
    auto* spentWaiting = inkLabel("once the helper and your folder are in", systemFont(12),
                                  VelmorInk::faint(), InkLabel{.name = "budgetSpentWaiting"}, spentBox);
    spentStack->addWidget(spentValue);
    spentStack->addWidget(spentWaiting);
    auto* spentRow = new VelmorInkRow("Spent", " ", spentBox, this);
    v->addWidget(spentRow);
    // The amount and the waiting text take turns: an empty result from spent() hides the first and
    // shows the second, so exactly one of them is set visible.
    m_refreshers.push_back([this, spentValue, spentWaiting, spentRow] {
        const QString text = spent(m_budget.today(), m_budget.month());
        spentValue->setText(text);
        spentValue->setVisible(!text.isEmpty());
        spentWaiting->setVisible(text.isEmpty());
        if (QLabel* advice = spentRow->advice()) {
            advice->setText(m_budget.listPrice()
                                ? "What it would cost at list price; your plan bills nothing extra."
                                : QString());
        }
    });

    // The kinds a cap stops.
    auto* kinds = new QWidget(this);
    auto* kv = new QVBoxLayout(kinds);
    kv->setContentsMargins(0, 0, 0, 0);
    kv->setSpacing(12);
    kv->addWidget(
        inkLabel("The cap applies to", systemFont(13, QFont::Medium), VelmorInk::text(), false, kinds));
    for (VelmorBudget::Kind kind : VelmorBudget::kKinds) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(14, 0, 0, 0);
        row->setSpacing(10);
        auto* label = inkLabel(kindLabel(kind), systemFont(12.5), VelmorInk::soft(), false, kinds);
        auto* toggle = new QCheckBox(kinds);
        toggle->setObjectName(QString::fromStdString("budgetOn-" + VelmorBudget::rawValue(kind)));
        row->addWidget(label);
        row->addStretch(1);
        row->addWidget(toggle);
        kv->addLayout(row);
        // Listens to clicked, not toggled: the setChecked() in the refresher below emits toggled
        // as well, and would write the value just read straight back into the budget. `kind` is
        // captured by value because the lambda outlives this turn of the loop.
        connect(toggle, &QCheckBox::clicked, this, [this, kind](bool on) { m_budget.setOn(kind, on); });
        m_refreshers.push_back([this, toggle, kind] { toggle->setChecked(m_budget.on(kind)); });
    }
    auto* kindsNote = inkLabel(QString(), systemFont(12), VelmorInk::dim(), kSetupText, kinds);
    kindsNote->setObjectName("budgetKindsNote");
    kv->addWidget(kindsNote);
    m_refreshers.push_back([this, kindsNote] {
        kindsNote->setText(
            keyRoute(m_budget.route())
                ? "Default on a key: all three, because a key is billed money."
                : "Default: scheduled jobs only. Chat and buttons are runs you start yourself, "
                  "so they are not stopped unless you switch them on.");
    });
    v->addWidget(kinds);

    // Daily cap: 0.5 to 100 in steps of 0.5.
    auto* day = new QWidget(this);
    auto* dh = new QHBoxLayout(day);
    dh->setContentsMargins(0, 0, 0, 0);
    dh->setSpacing(8);
    // The title stays empty until the refresher sets it. The default is worked out at click time,
    // so the link resets to the amount for the route the budget has then.
    auto* reset = new VelmorInkLink(
        {}, [this] { m_budget.setDayCap(dayDefault(m_budget.route())); }, day);
    reset->setObjectName("budgetDayReset");
    auto* dayValue = amount("budgetDayCap", day);
    auto* dayLess = stepButton("\u2212", "budgetDayLess", day);
    auto* dayMore = stepButton("+", "budgetDayMore", day);
    dh->addWidget(reset);
    dh->addWidget(dayValue);
    dh->addWidget(dayLess);
    dh->addWidget(dayMore);
    connect(dayLess, &QToolButton::clicked, this,
            [this] { m_budget.setDayCap(step(m_budget.dayCap(), -0.5, 0.5, 100)); });
    connect(dayMore, &QToolButton::clicked, this,
            [this] { m_budget.setDayCap(step(m_budget.dayCap(), 0.5, 0.5, 100)); });
    auto* dayRow = new VelmorInkRow("Daily cap", " ", day, this);
    v->addWidget(dayRow);
    m_refreshers.push_back([this, reset, dayValue, dayLess, dayMore, dayRow] {
        const int fallback = dayDefault(m_budget.route());
        const double cap = m_budget.dayCap();
        reset->setText("Reset to $" + QString::number(fallback));
        // Comparing a double with an int is exact here, as multiples of 0.5 have exact binary
        // forms and stepping does not drift. On a key, stepping down from 2.5 gives exactly 2.0,
        // which equals the default of 2 and hides the link.
        reset->setVisible(cap != fallback);
        dayValue->setText(money("%.2f", cap));
        // The bounds repeat those passed to step() above and must change together with them, or a
        // button would stay enabled at a limit where clicking does nothing.
        dayLess->setEnabled(cap > 0.5);
        dayMore->setEnabled(cap < 100);
        if (dayRow->advice())
            dayRow->advice()->setText(
                "Default: $" + QString::number(fallback) +
                ". A run that would pass it does not start; one line in the run log says so.");
    });

    // Monthly cap: 1 to 1000 in steps of 5, shown only while switched on.
    auto* month = new QWidget(this);
    auto* mh = new QHBoxLayout(month);
    mh->setContentsMargins(0, 0, 0, 0);
    mh->setSpacing(12);
    // The amount and its two buttons share a widget of their own so that they can be hidden in one
    // call while the checkbox beside them stays reachable.
    auto* stepper = new QWidget(month);
    auto* sh = new QHBoxLayout(stepper);
    sh->setContentsMargins(0, 0, 0, 0);
    sh->setSpacing(8);
    auto* monthValue = amount("budgetMonthCap", stepper);
    auto* monthLess = stepButton("\u2212", "budgetMonthLess", stepper);
    auto* monthMore = stepButton("+", "budgetMonthMore", stepper);
    sh->addWidget(monthValue);
    sh->addWidget(monthLess);
    sh->addWidget(monthMore);
    auto* monthOn = new QCheckBox(month);
    monthOn->setObjectName("budgetMonthOn");
    mh->addWidget(stepper);
    mh->addWidget(monthOn);
    connect(monthLess, &QToolButton::clicked, this,
            [this] { m_budget.setMonthCap(step(m_budget.monthCap(), -5, 1, 1000)); });
    // The upper bound cuts the last step short: from 996 a step of 5 reaches 1001 and is clamped
    // to 1000, where the refresher disables the button.
    connect(monthMore, &QToolButton::clicked, this,
            [this] { m_budget.setMonthCap(step(m_budget.monthCap(), 5, 1, 1000)); });
    connect(monthOn, &QCheckBox::clicked, this, [this](bool on) { m_budget.setMonthOn(on); });
    auto* monthRow = new VelmorInkRow("Monthly cap", " ", month, this);
    v->addWidget(monthRow);
    m_refreshers.push_back([this, stepper, monthValue, monthLess, monthMore, monthOn, monthRow] {
        const double cap = m_budget.monthCap();
        stepper->setVisible(m_budget.monthOn());
        monthValue->setText(money("%.0f", cap));
        monthLess->setEnabled(cap > 1);
        monthMore->setEnabled(cap < 1000);
        monthOn->setChecked(m_budget.monthOn());
        // Unlike the daily default, which comes from dayDefault(), these amounts are written out
        // in the text, so a changed monthly default has to be edited here too.
        if (monthRow->advice())
            monthRow->advice()->setText(keyRoute(m_budget.route()) ? "Default on a key: $20."
                                                                   : "Default: off ($30 when switched on).");
    });

    // Connected after the last refresher is pushed; the direct call then fills the labels, which
    // have been blank so far.
    connect(&m_budget, &VelmorBudget::changed, this, &VelmorBudgetSection::refresh);
    refresh();
}

void VelmorBudgetSection::refresh() {
    for (const auto& r : m_refreshers) r();
}

}  // namespace velmor
