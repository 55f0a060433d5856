/*
 * Draws the guided setup: a list of steps on the left and, beside it, the one step that the
 * VelmorSetup model holds as current. Clicks go to the model, and its changed signal, taken a turn
 * later, leads to a redraw that builds the list and the step anew from what the model says. What
 * other parts know comes in as functions in SetupViewFacts, and the code tests that one is set
 * before it calls it. When those facts change, the page compares a short text of them with the one
 * stored at the last redraw and draws again only if they differ. Answers and marks live in the
 * model, so they outlast the widgets.
 */
#include "Velmor/setupview/VelmorSetupPage.h"

#include <algorithm>

#include <QCheckBox>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "Velmor/core/QtText.h"
#include "Velmor/core/VelmorRemoved.h"
#include "Velmor/runner/VelmorRoute.h"
#include "Velmor/setup/VelmorManualModel.h"
#include "Velmor/setupview/SetupBlocks.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFlowRow.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorSetupButton.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"
#include "shared/text/Counted.h"

namespace velmor {

using namespace setupblocks;

namespace {

// Sets both roles that can carry a widget's words, so the colour holds whether the style draws
// them with WindowText or with ButtonText. The palette is copied, changed and set back, which
// leaves its other roles as they were.
void colour(QWidget* w, const char* hex) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colorFromHex(hex));
    p.setColor(QPalette::ButtonText, colorFromHex(hex));
    w->setPalette(p);
}

// One row of the step list: a flat button over the whole row.
class StepRow : public QPushButton {
public:
    // The row draws its mark and title as two labels in a layout rather than as button text, so
    // each keeps its own font, colour and column. Its look is fixed here: another mark or another
    // current step needs a new row, which redraw makes.
    StepRow(const QString& mark, const QColor& markInk, const QString& title, bool current, QWidget* parent)
        : QPushButton(parent) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(30);
        auto* h = new QHBoxLayout(this);
        // These insets, the mark's width of 16 and the gap of 9 are counted again in the page
        // constructor's list width. Change them in both places, or the longest title no longer
        // fits.
        h->setContentsMargins(12, 0, 12, 0);
        h->setSpacing(9);
        auto* m = inkLabel(mark, appFont(), markInk, InkLabel{}, this);
        m->setFixedWidth(16);
        m->setAlignment(Qt::AlignCenter);
        auto* t = inkLabel(title, systemFont(13, current ? QFont::Bold : QFont::Normal),
                           colorFromHex(current ? "#F4EFE6" : "#B8B2A7"), InkLabel{}, this);
        h->addWidget(m);
        h->addWidget(t, 1);
        // The button has no text of its own, as the words sit in child labels, so a screen reader
        // needs the title given here.
        setAccessibleName(title);
        if (current)
            setStyleSheet("QPushButton { background: #1A1916; border: none; border-radius: 6px; }");
        else
            setStyleSheet("QPushButton { background: transparent; border: none; }");
    }
};

}  // namespace

// The step's enum value is the index into the array, so the titles must stand in the enum's order
// with one for each step. A step added or moved there has to be added or moved here and in heading
// as well.
QString VelmorSetupPage::listTitle(SetupStep step) {
    static const char* titles[] = {"Welcome",         "Try Zazo",      "The helper", "Your AI",
                                   "Your folder",     "Your projects", "About you",  "Getting to know you",
                                   "Your first Today"};
    return titles[static_cast<int>(step)];
}

// Only the AI step has two headings. While no route is ready it reads "Install Claude Code first";
// once one is, it takes the list's own title, "Your AI". The other steps ignore aiReady.
QString VelmorSetupPage::heading(SetupStep step, bool aiReady) {
    if (step == SetupStep::Claude && aiReady) return listTitle(step);
    static const char* headings[] = {
        "Welcome to Velmor",         "Try Zazo first",      "Install the helper",
        "Install Claude Code first", "Your Velmor folder",  "The folders that hold your projects",
        "Three questions",           "Getting to know you", "Your first Today"};
    return headings[static_cast<int>(step)];
}

// Builds the frame once: the list's scroll area, the divider and the step's scroll area. After
// that redraw replaces only what the two areas hold. The setup model is kept by reference, so it
// has to outlive the page.
VelmorSetupPage::VelmorSetupPage(VelmorSetup& setup, SetupViewFacts facts, QWidget* parent)
    : QWidget(parent), m_setup(setup), m_facts(std::move(facts)) {
    setObjectName("VelmorSetupPage");
    auto* h = new QHBoxLayout(this);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    m_list = new QWidget(this);
    // As wide as the longest step title needs in the bold of the current step, so none is cut.
    QFont bold = font();
    bold.setPixelSize(13);
    bold.setBold(true);
    const QFontMetrics metrics(bold);
    int widest = 0;
    // Example: a widest title of 150 pixels gives 150 + 65 = 215 for the list. Titles of up to 125
    // pixels come to 190 or less, and the floor of 190 applies.
    for (SetupStep step : kSetupSteps) widest = std::max(widest, metrics.horizontalAdvance(listTitle(step)));
    // The row's insets, mark and gap, the list's own insets, and a little air.
    const int listWidth = std::max(190, widest + 12 + 16 + 9 + 12 + 6 + 6 + 4);
    // Left empty here. redraw fetches this layout back from m_list, casts it to a QVBoxLayout and
    // fills it, so it must exist, and be of that class, before the first redraw.
    new QVBoxLayout(m_list);
    // A low screen scrolls the steps rather than cut the last of them; the bar then gets room of its
    // own beside the titles.
    auto* listScroll = new QScrollArea(this);
    listScroll->setObjectName("setupStepsScroll");
    listScroll->setWidgetResizable(true);
    listScroll->setFrameShape(QFrame::NoFrame);
    listScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    listScroll->viewport()->setAutoFillBackground(false);
    listScroll->setWidget(m_list);
    // setWidget turns on the background filling of the widget it is given, so switching it off has
    // to come after that call.
    m_list->setAutoFillBackground(false);
    m_list->setFixedWidth(listWidth);
    // The bar's width is added whether or not the bar shows, so the step beside the list does not
    // shift when the bar comes or goes.
    listScroll->setFixedWidth(listWidth + listScroll->verticalScrollBar()->sizeHint().width());
    listScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    h->addWidget(listScroll);
    auto* divider = new QWidget(this);
    divider->setFixedWidth(1);
    // A plain QWidget paints its Window colour only with this on; without it the divider would not
    // be seen.
    divider->setAutoFillBackground(true);
    QPalette dp = divider->palette();
    dp.setColor(QPalette::Window, QColor(255, 255, 255, 15));
    divider->setPalette(dp);
    h->addWidget(divider);
    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The sheet's dark ground shows through: the words are drawn for it, not for a system pane.
    m_scroll->viewport()->setAutoFillBackground(false);
    h->addWidget(m_scroll, 1);
    // Set before the first redraw, which compares the model's step with this one to find out
    // whether the step has changed.
    m_drawn = m_setup.step();
    // Redrawn on the next turn: the change may come from a click on a widget the redraw deletes.
    connect(&m_setup, &VelmorSetup::changed, this, &VelmorSetupPage::redraw, Qt::QueuedConnection);
    // The first drawing is a direct call, so the page is filled when the constructor returns and
    // not a turn later. No widget it replaces can be in the middle of a click yet.
    redraw();
}

// Builds the list rows and then the whole step from the model's present state. It removes the
// widgets drawn before, so a handler of one of those widgets must not call it directly but queue
// it, as the route buttons and factsChanged do.
void VelmorSetupPage::redraw() {
    // The advice behind "None, or not sure" belongs to one stay on a step. Moving to another step
    // clears it, while a redraw of the same step keeps it on screen.
    if (m_setup.step() != m_drawn) {
        m_haveNone = false;
        m_drawn = m_setup.step();
    }
    // Taken before the step is built. If a fact changes during the drawing, the stored text is the
    // older one, and the next factsChanged finds a difference instead of missing it.
    m_drawnKey = factsKey();
    // The list.
    QLayout* old = m_list->layout();
    // The old rows go but the layout itself stays, and it is filled again below.
    retireLayoutItems(old);
    auto* v = static_cast<QVBoxLayout*>(old);
    v->setContentsMargins(6, 20, 6, 0);
    v->setSpacing(2);
    auto* header =
        inkLabel("Getting started", systemFont(11, QFont::Bold), VelmorInk::faint(), InkLabel{}, m_list);
    header->setContentsMargins(10, 0, 10, 8);
    v->addWidget(header);
    for (SetupStep step : kSetupSteps) {
        const auto mark = m_setup.shownMark(step);
        // The number is what a step shows by default. Done and Skipped replace it with their sign
        // and colour; any other mark leaves the number.
        QString glyph = QString::number(stepNumber(step));
        QColor ink = colorFromHex("#A39D92");
        if (mark == SetupMark::Done) {
            glyph = QString::fromUtf8("✔");
            ink = colorFromHex("#7BD88F");
        } else if (mark == SetupMark::Skipped) {
            glyph = QString::fromUtf8("↷");
            ink = VelmorInk::faint();
        }
        auto* row = new StepRow(glyph, ink, listTitle(step), step == m_setup.step(), m_list);
        row->setObjectName(q("setupStep-" + stepRaw(step)));
        // The row only asks the model to move and draws nothing itself, since it is one of the
        // widgets that a redraw replaces. The step is captured by value because the loop variable
        // is gone by the time of the click.
        connect(row, &QPushButton::clicked, this, [this, step] { m_setup.go(step); });
        v->addWidget(row);
    }
    v->addStretch(1);

    // The step.
    auto* page = new QWidget;
    // The page has no parent yet. The scroll area takes it over at the end, so the step drawn
    // before stays in place until the new one is complete.
    auto* pv = new QVBoxLayout(page);
    pv->setContentsMargins(30, 24, 30, 24);
    pv->setSpacing(14);
    // Holds its own copy of the check, so the lambda handed to watchRoutes below needs nothing
    // from this page. An unset check counts as not ready.
    const auto aiReady = [ready = m_facts.routeReady] { return ready && ready(); };
    auto* title = inkLabel(heading(m_setup.step(), aiReady()), systemFont(21, QFont::Bold),
                           colorFromHex("#F4EFE6"), InkLabel{.wrap = true, .name = "setupHeading"}, page);
    pv->addWidget(title);
    // A route's check often answers after the step is drawn: the heading follows it, as Next does.
    if (m_setup.step() == SetupStep::Claude && m_facts.watchRoutes)
        m_facts.watchRoutes(title,
                            [title, aiReady] { title->setText(heading(SetupStep::Claude, aiReady())); });
    QWidget* b = body(m_setup.step(), page);
    b->setMaximumWidth(600);
    pv->addWidget(b);
    pv->addStretch(1);
    m_scroll->setWidget(page);           // deletes the step drawn before
    page->setAutoFillBackground(false);  // the scroll area fills what it holds; the sheet's ground shows
}

// What the steps read of the other models, in one text: a change that leaves it as it was draws
// nothing again, so a button is not replaced under the pointer for nothing (Today's model speaks
// often while a run goes).
QString VelmorSetupPage::factsKey() const {
    // Each fact adds one field, in a fixed order, and unset functions add a default, so the text
    // can be made from partly filled facts. A step that begins to read another fact needs it added
    // here, or factsChanged will not draw its change.
    QStringList key;
    const VelmorHelperState helper = m_facts.helperState ? m_facts.helperState() : VelmorHelperState{};
    key << QString::number(static_cast<int>(helper.kind));
    const auto line = m_facts.helperLine ? m_facts.helperLine() : std::nullopt;
    // A dash stands for no value, which keeps a missing line apart from one that is present but
    // empty.
    key << q(line.value_or("-"));
    const auto version = m_facts.runnerVersion ? m_facts.runnerVersion() : std::nullopt;
    key << (version ? QString::number(*version) : QString("-"));
    const auto shown = m_facts.folderShown ? m_facts.folderShown() : std::nullopt;
    key << q(shown.value_or("-")) << QString::number(m_facts.isDemo && m_facts.isDemo());
    key << QString::number(m_facts.todayRunning && m_facts.todayRunning())
        << QString::number(m_facts.todayWritten && m_facts.todayWritten())
        << QString::number(m_facts.todayRunnerReady && m_facts.todayRunnerReady());
    const auto failure = m_facts.todayFailure ? m_facts.todayFailure() : std::nullopt;
    key << q(failure.value_or("-"));
    // The separator keeps neighbouring fields apart. Without it, "1" followed by "23" would read
    // the same as "12" followed by "3", and a real change could look like none.
    return key.join(QChar(0x1F));
}

// Called when something in the facts may have changed. Three steps are left alone: You holds text
// fields that would lose the focus, Claude follows its route through watchRoutes, and Welcome
// reads no facts. For the others a redraw is queued only if the key differs from the one last
// drawn.
void VelmorSetupPage::factsChanged() {
    const SetupStep step = m_setup.step();
    if (step == SetupStep::You || step == SetupStep::Claude || step == SetupStep::Welcome) return;
    if (factsKey() == m_drawnKey) return;
    // On the next turn, once for changes that come together; the change may come from a click on a
    // widget the redraw deletes.
    if (m_redrawQueued) return;
    // Further changes before the queued call runs return at the test above. The one redraw reads
    // the facts when it runs, so it covers those changes too.
    m_redrawQueued = true;
    // The page is the context of the call, so a call still waiting when the page is destroyed is
    // dropped with it.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Cleared before the redraw and not after it, so a change reported while the step is
            // being drawn can queue another redraw.
            m_redrawQueued = false;
            redraw();
        },
        Qt::QueuedConnection);
}

// Gives each step an empty column and lets one method fill it. Those methods add to v and use w as
// the parent, so all they make goes away with the page at the next redraw. The switch has no
// default, which lets a compiler that checks enum switches point out a step without a case.
QWidget* VelmorSetupPage::body(SetupStep step, QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* v = new QVBoxLayout(w);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(step == SetupStep::You || step == SetupStep::Know ? 12 : 14);
    switch (step) {
        case SetupStep::Welcome:
            welcome(v, w);
            break;
        case SetupStep::Zazo:
            zazo(v, w);
            break;
        case SetupStep::Helper:
            helper(v, w);
            break;
        case SetupStep::Claude:
            claude(v, w);
            break;
        case SetupStep::Folder:
            folder(v, w);
            break;
        case SetupStep::Projects:
            projects(v, w);
            break;
        case SetupStep::You:
            you(v, w);
            break;
        case SetupStep::Know:
            know(v, w);
            break;
        case SetupStep::Today:
            first(v, w);
            break;
    }
    // The rows keep their own heights: a wrapped label's first guess of its height is taller than
    // it needs at the step's width, and what is left over goes below the step, not between rows.
    v->addStretch(1);
    return w;
}

void VelmorSetupPage::welcome(QVBoxLayout* v, QWidget* w) {
    v->addWidget(
        inkLabel("Velmor keeps the picture of your work in one place: what needs you, what you decided, and "
                 "what comes next.",
                 systemFont(13.5), colorFromHex("#DDD7CC"), kSetupText, w));
    v->addWidget(inkLabel(
        "It lives in a folder of plain files on this computer, and it works through the AI you already "
        "have: Claude, on your own account or key.",
        systemFont(13.5), colorFromHex("#DDD7CC"), kSetupText, w));
    v->addWidget(inkLabel(
        "It has no internet access of its own. Its scheduled runs stop at your daily cap (you set it in "
        "Settings), and nothing is approved or sent without your click.",
        systemFont(12), VelmorInk::dim(), kSetupText, w));
    // Start marks the step and does not itself choose the one that follows. No words or action are
    // given for a second button, so this step has no skip.
    v->addWidget(buttons(
        "Start", [this] { m_setup.mark(SetupStep::Welcome, SetupMark::Done); }, true, {}, {}, w));
    v->addWidget(inkLabel("About ten minutes. Every step can be skipped and done later from this list.",
                          systemFont(12), VelmorInk::dim(), kSetupText, w));
}

void VelmorSetupPage::zazo(QVBoxLayout* v, QWidget* w) {
    v->addWidget(inkLabel(
        "Zazo is a made-up person with a made-up week. Open Zazo's Velmor to see Today, Needs you and "
        "the rest before you give Velmor anything of yours.",
        systemFont(13.5), colorFromHex("#DDD7CC"), kSetupText, w));
    v->addWidget(inkLabel(
        "Zazo lives inside Velmor's own storage. Nothing of yours is read. Come back here from the bar "
        "at the top.",
        systemFont(12), VelmorInk::dim(), kSetupText, w));
    // The model's line about Zazo, if it has one, stands above the buttons. Open Zazo stays
    // enabled beside it, so it can be pressed again.
    if (m_setup.zazoLine()) v->addWidget(warn(q(*m_setup.zazoLine()), w));
    // Opening Zazo sets no mark here; only the skip marks the step from this page.
    v->addWidget(buttons(
        "Open Zazo", [this] { m_setup.tryZazo(); }, true, "Skip Zazo",
        [this] { m_setup.mark(SetupStep::Zazo, SetupMark::Skipped); }, w));
}

// Version 7 gives "The helper is installed (version 7)." and no version gives "The helper is
// installed."
QString VelmorSetupPage::helperOkLine(std::optional<int> version) {
    return "The helper is installed" +
           (version ? " (version " + QString::number(*version) + ")" : QString()) + ".";
}

// Draws one of three forms, tested in this order. A ready helper gets its version and Next; a
// removed Velmor gets only the way to quit; everything else gets the install or update button, a
// skip and, where it is set, Check again. The first two return early, so the install button can't
// appear with them.
void VelmorSetupPage::helper(QVBoxLayout* v, QWidget* w) {
    v->addWidget(
        inkLabel("Velmor has no internet access, so it cannot start your AI by itself. Its helper files do "
                 "that, on your own account or key.",
                 systemFont(13.5), colorFromHex("#DDD7CC"), kSetupText, w));
    v->addWidget(
        inkLabel("Click Install the Helper. Velmor asks once, then copies them into its helper folder.",
                 systemFont(13.5), colorFromHex("#DDD7CC"), kSetupText, w));
    const VelmorHelperState state = m_facts.helperState ? m_facts.helperState() : VelmorHelperState{};
    if (state.kind == VelmorHelperState::Kind::Ready) {
        v->addWidget(ok(helperOkLine(m_facts.runnerVersion ? m_facts.runnerVersion() : std::nullopt), w));
        v->addWidget(buttons(
            "Next", [this] { m_setup.mark(SetupStep::Helper, SetupMark::Done); }, true, {}, {}, w));
        return;
    }
    // Velmor itself is gone: nothing to install or update from, only to quit.
    if (state.removed) {
        const auto line = m_facts.helperLine ? m_facts.helperLine() : std::nullopt;
        // The facts' own line is used where there is one; the fixed title only fills in, so the
        // warning is not left without words.
        v->addWidget(warn(q(line.value_or(removed::kTitle)), w));
        v->addWidget(buttons(
            removed::kQuit,
            [this] {
                if (m_facts.quit) m_facts.quit();
            },
            true, {}, {}, w));
        return;
    }
    if (state.kind == VelmorHelperState::Kind::NeedsUpdate) {
        const auto line = m_facts.helperLine ? m_facts.helperLine() : std::nullopt;
        v->addWidget(warn(q(line.value_or("The helper needs updating.")), w));
    }
    // This line comes from the setup model, while the one above comes from the facts, so after an
    // update was asked for both can show at once.
    if (m_setup.helperLine()) v->addWidget(warn(q(*m_setup.helperLine()), w));
    const QString title =
        state.kind == VelmorHelperState::Kind::NeedsUpdate ? "Update the Helper…" : "Install the Helper…";
    // Installing and updating share one action here. Only the words on the button and the warning
    // above it differ.
    v->addWidget(buttons(
        title, [this] { m_setup.installHelper(false); }, true, "Skip",
        [this] { m_setup.mark(SetupStep::Helper, SetupMark::Skipped); }, w));
    // Files put in place some other way (a package, by hand) count once checked again.
    if (m_facts.checkAgain) {
        auto* row = new QWidget(w);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(10);
        auto* again = small("Check again", "arrow.clockwise", m_facts.checkAgain, row);
        again->setObjectName("checkAgain");
        h->addWidget(again);
        h->addStretch(1);
        v->addWidget(row);
    }
}

// Two things decide how this step looks: the route, which is kept behind the facts, and
// m_haveNone, which is kept in the page. Neither belongs to the setup model, so the buttons here
// queue their own redraw instead of counting on the model's changed signal.
void VelmorSetupPage::claude(QVBoxLayout* v, QWidget* w) {
    v->addWidget(inkLabel("Velmor needs an AI to think with. Which of these do you have?", systemFont(13.5),
                          colorFromHex("#DDD7CC"), kSetupText, w));
    auto* row = new QWidget(w);
    auto* h = new VelmorFlowRow(row, 8);
    // Makes the click action for one route. It keeps the bare pointer, so it may only be given
    // string literals, which last as long as the program. The redraw is queued because it deletes
    // the button whose click is still running.
    auto pick = [this](const char* route) {
        return [this, route] {
            if (m_facts.setRoute) m_facts.setRoute(route);
            m_haveNone = false;
            QMetaObject::invokeMethod(this, &VelmorSetupPage::redraw, Qt::QueuedConnection);
        };
    };
    h->addWidget(new VelmorSetupButton("A Claude subscription", {}, false, true, pick("claude-login"), row));
    h->addWidget(new VelmorSetupButton("An API key", {}, false, true, pick("anthropic-key"), row));
    h->addWidget(new VelmorSetupButton(
        "None, or not sure", {}, false, true,
        [this] {
            // Leaves the route as it was and only turns the advice on. A later pick of a route
            // turns it off again.
            m_haveNone = true;
            QMetaObject::invokeMethod(this, &VelmorSetupPage::redraw, Qt::QueuedConnection);
        },
        row));
    v->addWidget(row);
    if (m_haveNone)
        v->addWidget(inkLabel(
            "The easiest start: a Claude Pro subscription. Pick it below, then install and sign in to "
            "Claude Code.",
            systemFont(12), VelmorInk::dim(), kSetupText, w));
    // Called at each drawing of the step with the step's widget as the parent. It has to return a
    // new widget each time, since the one from the last drawing is deleted with the old page.
    if (m_facts.yourAI) v->addWidget(m_facts.yourAI(w));
    auto* line = new QWidget(w);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette lp = line->palette();
    lp.setColor(QPalette::Window, VelmorInk::rule());
    line->setPalette(lp);
    v->addWidget(line);
    v->addWidget(
        inkLabel("Before you start", systemFont(12.5, QFont::DemiBold), VelmorInk::text(), false, w));
    for (const char* text :
         {"Your own add-ons keep their full power outside Velmor's limits.",
          "An AI can follow harmful words in a page or file. Velmor cannot fully stop it.",
          "A program that can read all your files can read Velmor's data.",
          "Your AI's git pushes wait for your Send. A push in a project with a separate push address, a push "
          "made some other way, or one from a script that changes git's settings may go out at once.",
          "On a company computer, company settings win. Some of Velmor's checks may not run."})
        v->addWidget(inkLabel(text, systemFont(11.5), VelmorInk::soft(), true, w));
    // Read once, for the state that Next is drawn in; the watch at the end of this method keeps it
    // right afterwards. Skip is offered either way, so a route that never gets ready does not hold
    // up the rest of the setup.
    const bool ready = m_facts.routeReady && m_facts.routeReady();
    QWidget* next = buttons(
        "Next", [this] { m_setup.mark(SetupStep::Claude, SetupMark::Done); }, ready, "Skip",
        [this] { m_setup.mark(SetupStep::Claude, SetupMark::Skipped); }, w);
    next->layout()->setContentsMargins(0, 0, 0, 0);
    v->addWidget(next);
    // A check often answers after the step is drawn: Next follows it without drawing the step anew.
    if (m_facts.watchRoutes && m_facts.routeReady) {
        // buttons returns the whole row, so Next is looked up in it by its words. They must match
        // the title passed above: if one is changed alone, no button is found and Next stays as it
        // was first drawn.
        for (auto* b : next->findChildren<VelmorSetupButton*>()) {
            if (b->text() != "Next") continue;
            // The check is copied into the lambda and called without a test, which holds because
            // the condition around the loop already requires it to be set.
            m_facts.watchRoutes(b, [b, ready = m_facts.routeReady] { b->setEnabled(ready()); });
        }
    }
}

// True when a folder is shown and the demo is off, so a folder shown during the demo doesn't
// count. The projects, know and first steps stop early without it, and the folder step takes it as
// its work being done. An unset isDemo counts as no demo, an unset folderShown as no folder.
bool VelmorSetupPage::realFolder() const {
    const bool demo = m_facts.isDemo && m_facts.isDemo();
    return !demo && m_facts.folderShown && m_facts.folderShown();
}

void VelmorSetupPage::folder(QVBoxLayout* v, QWidget* w) {
    v->addWidget(inkLabel(
        "Everything Velmor knows about you goes into one folder of plain files. You can read and edit "
        "them yourself; Velmor notices.",
        systemFont(13.5), colorFromHex("#DDD7CC"), kSetupText, w));
    v->addWidget(inkLabel(
        "We suggest Velmor in your home folder. Any place works, except a folder that syncs (such as "
        "Dropbox): two computers writing one folder makes a mess.",
        systemFont(12), VelmorInk::dim(), kSetupText, w));
    // With a folder in place there is nothing left to choose: the step shows it and offers only
    // Next. The dereference below relies on realFolder having just found a value.
    if (realFolder()) {
        v->addWidget(ok("Your folder: " + q(*m_facts.folderShown()), w));
        v->addWidget(buttons(
            "Next", [this] { m_setup.mark(SetupStep::Folder, SetupMark::Done); }, true, {}, {}, w));
        return;
    }
    // One text serves both progress and trouble, and folderBusy tells them apart: dim while the
    // folder is being made, a warning otherwise.
    if (m_setup.folderLine())
        v->addWidget(m_setup.folderBusy()
                         ? inkLabel(q(*m_setup.folderLine()), systemFont(12), VelmorInk::dim(), kSetupText, w)
                         : warn(q(*m_setup.folderLine()), w));
    // Any state but NotInstalled counts, so a helper that only needs updating still lets the
    // person make a folder. An unset helperState counts as not installed.
    const bool installed =
        m_facts.helperState && m_facts.helperState().kind != VelmorHelperState::Kind::NotInstalled;
    if (!installed)
        v->addWidget(
            warn("Making a folder needs the helper (step 3). You can still choose one you already have.", w));
    auto* row = new QWidget(w);
    auto* h = new VelmorFlowRow(row, 10);
    // Disabled without the helper and also while a folder is being made, so a second click can't
    // ask for another one in the meantime.
    auto* make = new VelmorSetupButton(
        "Make My Folder…", "folder.badge.plus", true, installed && !m_setup.folderBusy(),
        [this] { m_setup.makeFolder(); }, row);
    make->setObjectName("makeFolder");
    h->addWidget(make);
    // Always open: a folder being made does not stop the person from choosing one they have.
    auto* have = new VelmorSetupButton(
        "I Already Have One…", {}, false, true, [this] { m_setup.chooseExisting(); }, row);
    have->setObjectName("chooseFolder");
    h->addWidget(have);
    h->addWidget(skipButton(
        "Skip", [this] { m_setup.mark(SetupStep::Folder, SetupMark::Skipped); }, row));
    v->addWidget(row);
}

void VelmorSetupPage::projects(QVBoxLayout* v, QWidget* w) {
    v->addWidget(
        inkLabel("Add the folders where your projects live, like a Repos or Code folder. Velmor reads them, "
                 "never writes in them.",
                 systemFont(13.5), colorFromHex("#DDD7CC"), kSetupText, w));
    v->addWidget(inkLabel(
        "One permission per folder covers every project inside it, new ones too. Change the list any "
        "time on the Folders page, or in your settings file.",
        systemFont(12), VelmorInk::dim(), kSetupText, w));
    // Shared by both ways out of this step, so skipping sets the same mark with or without a
    // folder.
    auto skip = [this] { m_setup.mark(SetupStep::Projects, SetupMark::Skipped); };
    if (!realFolder()) {
        v->addWidget(warn("This needs your folder first (step 5): the list is kept there.", w));
        // The main button gets no words and no action here, which leaves Skip as the only way on.
        v->addWidget(buttons({}, {}, false, "Skip", skip, w));
        return;
    }
    if (m_facts.folderList) v->addWidget(m_facts.folderList(w));
    v->addWidget(buttons(
        "Next", [this] { m_setup.mark(SetupStep::Projects, SetupMark::Done); }, true, "Skip", skip, w));
}

void VelmorSetupPage::you(QVBoxLayout* v, QWidget* w) {
    v->addWidget(inkLabel("Your answers go into your folder exactly as you type them. Change them any time.",
                          systemFont(13.5), colorFromHex("#DDD7CC"), kSetupText, w));
    // Typing changes the answers without drawing the step again, so the field keeps its focus.
    SetupField* name = nullptr;
    // The editor comes back through the pointer and is used straight after without a test, so
    // field has to fill it. The same holds for the two fields below.
    v->addWidget(field(
        "Your name, and what you want to be called", q(m_setup.name), 1,
        [this](const QString& t) { m_setup.name = t.toStdString(); }, &name, w));
    name->setObjectName("setupName");
    SetupField* work = nullptr;
    v->addWidget(field(
        "What you work on: your job, your projects, a normal day", q(m_setup.work), 3,
        [this](const QString& t) { m_setup.work = t.toStdString(); }, &work, w));
    work->setObjectName("setupWork");
    SetupField* writeTo = nullptr;
    v->addWidget(field(
        "How you want Velmor to write to you (empty: short, plain, the answer first)", q(m_setup.writeTo), 2,
        [this](const QString& t) { m_setup.writeTo = t.toStdString(); }, &writeTo, w));
    writeTo->setObjectName("setupWriteTo");
    auto* block = new QWidget(w);
    auto* bv = new QVBoxLayout(block);
    bv->setContentsMargins(0, 0, 0, 0);
    bv->setSpacing(6);
    bv->addWidget(inkLabel("Is this a work computer?", systemFont(12.5, QFont::DemiBold),
                           colorFromHex("#ECE6DC"), false, block));
    auto* row = new QWidget(block);
    auto* h = new VelmorFlowRow(row, 8);
    // Unlike typing, a choice also calls answersEdited, because the picked button and the advice
    // under it are fixed when the step is drawn. The value is set first, so whatever that call
    // sets off already reads the new answer.
    auto answer = [this](bool yes) {
        return [this, yes] {
            m_setup.workComputer = yes;
            m_setup.answersEdited();
        };
    };
    // No answer is a state of its own. An empty optional equals neither true nor false, so neither
    // choice shows as picked and the last of the three texts applies.
    const auto wc = m_setup.workComputer;
    h->addWidget(choice("Yes", wc == true, answer(true), row));
    h->addWidget(choice("No, it is mine", wc == false, answer(false), row));
    bv->addWidget(row);
    if (wc == true)
        bv->addWidget(inkLabel(
            "Then Velmor keeps health, money and family out of this folder, because an employer can read "
            "or wipe a work computer. That is a default: you can switch it on later.",
            systemFont(12), VelmorInk::dim(), kSetupText, block));
    else if (wc == false)
        bv->addWidget(inkLabel(
            "Then Velmor keeps anything you give it, health, money and family included. You can change "
            "this later.",
            systemFont(12), VelmorInk::dim(), kSetupText, block));
    else
        bv->addWidget(inkLabel(
            "Our advice: say Yes on a laptop from work. Velmor then keeps health, money and family out, "
            "as a default you can change.",
            systemFont(12), VelmorInk::dim(), kSetupText, block));
    v->addWidget(block);
    if (m_setup.youLine()) v->addWidget(warn(q(*m_setup.youLine()), w));
    // The typed answers are in the model already, so the button passes none. Skip sets its mark
    // without calling saveAnswers.
    v->addWidget(buttons(
        "Keep My Answers", [this] { m_setup.saveAnswers(); }, true, "Skip",
        [this] { m_setup.mark(SetupStep::You, SetupMark::Skipped); }, w));
}

// A route that routeFromRaw does not know is worded as the Claude login. The amounts are fixed
// words and do not follow the route: 0.30 and 0.25, so about $0.55 for both runs. Only the name
// and the billing words change, the latter by whether the route needs a key.
QString VelmorSetupPage::knowCost(const std::string& route) {
    const VelmorRoute r = routeFromRaw(route).value_or(VelmorRoute::ClaudeLogin);
    const QString who = QString::fromStdString(routeWords(r));
    const QString billing = routeNeedsKey(r) ? "billed to your key" : "of your plan's usage";
    return "Two short runs of " + who +
           ": the draft (about $0.30) and, after you strike lines, the write (about $0.25), " + billing +
           ". Health, money and family stay out unless you switched them on.";
}

// Words for the keep button. Ten lines with three struck give "Keep 7, Strike 3", and four lines
// all struck give "Keep 0, Strike 4". With none struck, which includes an empty list, it is "Keep
// All".
QString VelmorSetupPage::keepTitle(const std::vector<KnowLine>& lines) {
    int struck = 0;
    for (const KnowLine& line : lines) struck += line.struck ? 1 : 0;
    if (struck == 0) return "Keep All";
    const int kept = static_cast<int>(lines.size()) - struck;
    return "Keep " + QString::number(kept) + ", Strike " + QString::number(struck);
}

// Gives the text a strike row shows: marked first and cut second, so the limit counts the marks as
// well. A marked text five units over kLongLine shows its first kLongLine units and then "(and 5
// more characters)". The count is in QString's UTF-16 units, so a character outside the basic
// plane counts as two.
QString VelmorSetupPage::shownLine(const std::string& text) {
    // Invisible and direction-changing characters show as marks: what is kept goes into the manual.
    const QString marked = q(VelmorManualModel::marked(text));
    if (marked.size() <= kLongLine) return marked;
    int cut = kLongLine;
    // The cut would fall inside a surrogate pair and leave half a character at the end. One unit
    // less moves the whole pair to the hidden part, so a text five units over the limit then
    // reports six.
    if (marked.at(cut - 1).isHighSurrogate()) --cut;
    return marked.left(cut) + QString::fromStdString("\u2026 (and " +
                                                     counted(static_cast<std::size_t>(marked.size() - cut),
                                                             "more character", "more characters") +
                                                     ")");
}

namespace {

// One drafted line of the know step: the whole row takes the click that strikes it or keeps it.
class SetupStrikeRow : public QAbstractButton {
public:
    // The row's look comes from line.struck at the time it is built. A click only calls flip,
    // which changes the model; the other mark, colour and strike-out appear when the step is drawn
    // again with new rows.
    SetupStrikeRow(const KnowLine& line, const QString& shown, std::function<void()> flip, QWidget* parent)
        : QAbstractButton(parent) {
        // Its labels take their colours from the window roles, not a button's.
        setBackgroundRole(QPalette::Window);
        // This text is not painted, as paintEvent below is empty. It gives the button a name for
        // accessibility tools, while the label further down shows the words.
        setText(shown);
        setPlainToolTip(this, q("From " + line.from));
        setCursor(Qt::PointingHandCursor);
        // Checked means struck, which gives accessibility tools the state that sighted people read
        // from the mark. A click toggles it at once, before the row is replaced.
        setCheckable(true);
        setChecked(line.struck);
        auto* h = new QHBoxLayout(this);
        h->setContentsMargins(0, 2, 0, 2);
        h->setSpacing(8);
        const QColor markColour = colorFromHex(line.struck ? "#F28B82" : "#7BD88F");
        auto* mark = new QLabel(this);
        mark->setObjectName("strikeMark");
        mark->setProperty("symbol", line.struck ? "xmark.circle" : "checkmark.circle");
        mark->setPixmap(VelmorSymbols::pixmap(line.struck ? "xmark.circle" : "checkmark.circle", 12,
                                              markColour, devicePixelRatioF()));
        mark->setFixedWidth(14);
        mark->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        h->addWidget(mark, 0, Qt::AlignTop);
        QFont font = systemFont(12.5);
        font.setStrikeOut(line.struck);
        auto* words =
            inkLabel(shown, font, line.struck ? VelmorInk::faint() : colorFromHex("#ECE6DC"), true, this);
        words->setObjectName("strikeText");
        // A word longer than the row is cut at its edge rather than widening the page.
        words->setMinimumWidth(1);
        words->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        h->addWidget(words, 1);
        h->addSpacing(4);
        auto* target = inkLabel(q(line.target), systemFont(10.5), VelmorInk::faint(), false, this);
        target->setObjectName("strikeTarget");
        h->addWidget(target, 0, Qt::AlignTop);
        connect(this, &QAbstractButton::clicked, this, [flip = std::move(flip)] { flip(); });
    }

protected:
    // QAbstractButton leaves this method pure virtual, so it must be there. It is empty because
    // the child labels draw all there is to see.
    void paintEvent(QPaintEvent*) override {}
};

}  // namespace

// Draws the state that the know run is in. Drafting and Writing show one line and no buttons, so
// nothing can be started twice from here. Ready lists the lines to strike, and Written leads on to
// the Today step. Failed shows its reason and then, like Idle, leaves the switch and comes to the
// sources and the button that starts a draft. Without a real folder none of these states is shown.
void VelmorSetupPage::know(QVBoxLayout* v, QWidget* w) {
    const auto& k = m_setup.know();
    auto skipFor = [this] { m_setup.mark(SetupStep::Know, SetupMark::Skipped); };
    v->addWidget(inkLabel(
        "Velmor can read what is already on this computer and draft what it knows about you: who you "
        "are, how you work, your active projects. You see every line first and strike the wrong ones. "
        "Only what you keep is written, marked as found by Velmor until you confirm it.",
        systemFont(13.5), colorFromHex("#DDD7CC"), kSetupText, w));
    if (!realFolder()) {
        v->addWidget(warn("This needs your folder first (step 5).", w));
        v->addWidget(buttons({}, {}, false, "Skip for Now", skipFor, w));
        return;
    }
    switch (k.kind) {
        case KnowState::Kind::Drafting:
            v->addWidget(
                inkLabel("Velmor is reading and drafting…", systemFont(12), VelmorInk::dim(), kSetupText, w));
            return;
        case KnowState::Kind::Writing:
            v->addWidget(inkLabel("Velmor is writing the lines you kept…", systemFont(12), VelmorInk::dim(),
                                  kSetupText, w));
            return;
        case KnowState::Kind::Ready: {
            v->addWidget(inkLabel("Click a line to strike it. Nothing is written until you press Keep.",
                                  systemFont(12), VelmorInk::dim(), kSetupText, w));
            auto* list = new QWidget(w);
            list->setObjectName("strikeList");
            auto* lv = new QVBoxLayout(list);
            lv->setContentsMargins(0, 0, 0, 0);
            lv->setSpacing(3);
            const auto& lines = m_setup.knowLines();
            for (std::size_t i = 0; i < lines.size(); ++i) {
                const KnowLine& line = lines[i];
                // The click names the line by its position and sets the opposite of what this row
                // shows, instead of asking the model to flip it. A second click before the redraw
                // therefore sets the same value again and does not undo the first.
                auto* row = new SetupStrikeRow(
                    line, shownLine(line.text),
                    [this, i, struck = line.struck] { m_setup.setStruck(i, !struck); }, list);
                row->setObjectName(q("knowLine-" + std::to_string(line.n)));
                lv->addWidget(row);
            }
            v->addWidget(list);
            // Keep Nothing marks the step as skipped and never reaches writeKnow, so it differs
            // from striking every line and pressing Keep.
            v->addWidget(buttons(
                keepTitle(lines), [this] { m_setup.writeKnow(); }, true, "Keep Nothing", skipFor, w));
            return;
        }
        case KnowState::Kind::Written:
            v->addWidget(ok(k.text.empty() ? QString("Written.") : q(k.text), w));
            // This Next moves on with go and sets no mark, unlike the Next of the other steps.
            v->addWidget(buttons(
                "Next", [this] { m_setup.go(SetupStep::Today); }, true, {}, {}, w));
            return;
        case KnowState::Kind::Failed:
            v->addWidget(warn(q(k.text), w));
            break;
        case KnowState::Kind::Idle:
            break;
    }
    auto* sources = new QWidget(w);
    auto* sv = new QVBoxLayout(sources);
    sv->setContentsMargins(0, 0, 0, 0);
    sv->setSpacing(6);
    sv->addWidget(inkLabel("What it may read (switch off what you like):", systemFont(12.5, QFont::DemiBold),
                           colorFromHex("#ECE6DC"), true, sources));
    for (const auto& source : VelmorSetup::knowSourceNames()) {
        auto* box = new QCheckBox(source.label, sources);
        box->setObjectName(q(std::string("knowSource-") + source.key));
        box->setFont(systemFont(12.5));
        colour(box, "#DDD7CC");
        const auto it = m_setup.knowSources().find(source.key);
        // A source without an entry counts as on; only a stored false clears the box.
        box->setChecked(it == m_setup.knowSources().end() || it->second);
        std::string key = source.key;
        // Connected after the box got its first state. Otherwise setting it would already call
        // setKnowSource, as if the person had clicked.
        connect(box, &QCheckBox::toggled, this, [this, key](bool on) { m_setup.setKnowSource(key, on); });
        sv->addWidget(box);
    }
    v->addWidget(sources);
    v->addWidget(inkLabel(knowCost(m_facts.route ? m_facts.route() : std::string()), systemFont(12),
                          VelmorInk::dim(), kSetupText, w));
    v->addWidget(buttons(
        "Get to Know Me", [this] { m_setup.draftKnow(); }, true, "Skip for Now", skipFor, w));
}

// Words the price in the same way as knowCost, with the same fallback for an unknown route. A
// route that needs a key gives "about $0.60 billed to your key"; the amount itself is fixed text.
QString VelmorSetupPage::firstTodayCost(const std::string& route) {
    const VelmorRoute r = routeFromRaw(route).value_or(VelmorRoute::ClaudeLogin);
    const QString who = QString::fromStdString(routeWords(r));
    const QString billing = routeNeedsKey(r)
                                ? "billed to your key"
                                : "of your plan's usage (list price; the plan bills nothing extra)";
    return "This is one run of " + who + ", about a minute, and about $0.60 " + billing + ".";
}

// The tests run from what blocks the step to what is left to do: no folder, a run under way, a
// Today already written, and last the form with the write button. Running comes before written, so
// a new run shows as writing even if a Today exists.
void VelmorSetupPage::first(QVBoxLayout* v, QWidget* w) {
    // Finishing without a Today marks this last step as skipped, not done, so the list shows the
    // skip sign for it.
    auto finish = [this] { m_setup.mark(SetupStep::Today, SetupMark::Skipped); };
    v->addWidget(
        inkLabel("Velmor reads your folder and writes your first Today: one page on where things stand.",
                 systemFont(13.5), colorFromHex("#DDD7CC"), kSetupText, w));
    v->addWidget(inkLabel(firstTodayCost(m_facts.route ? m_facts.route() : std::string()), systemFont(12),
                          VelmorInk::dim(), kSetupText, w));
    if (!realFolder()) {
        v->addWidget(warn("This needs your folder first (step 5).", w));
        v->addWidget(buttons({}, {}, false, "Finish Without It", finish, w));
        return;
    }
    if (m_facts.todayRunning && m_facts.todayRunning()) {
        v->addWidget(
            inkLabel("Velmor is writing your Today\u2026", systemFont(12), VelmorInk::dim(), kSetupText, w));
        return;
    }
    if (m_facts.todayWritten && m_facts.todayWritten()) {
        v->addWidget(ok("Your first Today is written.", w));
        // The last step: marking it finishes setup, then the Today page opens.
        v->addWidget(buttons(
            "Open Today",
            [this] {
                m_setup.mark(SetupStep::Today, SetupMark::Done);
                if (m_facts.openToday) m_facts.openToday();
            },
            true, {}, {}, w));
        return;
    }
    // The reason of a failed run and the helper's own line are separate facts and may both show.
    // Neither takes the write button away, so a failed run can be tried again as soon as the
    // runner is ready.
    if (auto failure = m_facts.todayFailure ? m_facts.todayFailure() : std::nullopt)
        v->addWidget(warn(q(*failure), w));
    if (auto line = m_facts.helperLine ? m_facts.helperLine() : std::nullopt) v->addWidget(warn(q(*line), w));
    const auto state = m_facts.helperState ? m_facts.helperState() : VelmorHelperState{};
    auto* row = new QWidget(w);
    auto* h = new VelmorFlowRow(row, 10);
    // Removed is tested before the update, as in the helper step, because it leaves nothing to
    // update from. At most one of the two buttons is added, and it stands before the write button.
    if (state.removed) {
        auto* quit = new VelmorSetupButton(
            removed::kQuit, {}, false, true,
            [this] {
                if (m_facts.quit) m_facts.quit();
            },
            row);
        quit->setObjectName("quitVelmor");
        h->addWidget(quit);
    } else if (state.kind == VelmorHelperState::Kind::NeedsUpdate) {
        auto* update = new VelmorSetupButton(
            "Update the Helper\u2026", {}, false, true, [this] { m_setup.installHelper(true); }, row);
        update->setObjectName("updateHelper");
        h->addWidget(update);
    }
    // Where todayRunnerReady is set, its answer alone decides, whatever the helper's state says.
    // The helper's state is used only while that function is unset.
    const bool ready =
        m_facts.todayRunnerReady ? m_facts.todayRunnerReady() : state.kind == VelmorHelperState::Kind::Ready;
    // Also disabled while no writeToday is set, so the button never looks usable when a click
    // would do nothing.
    auto* write = new VelmorSetupButton(
        "Write My First Today", "sun.max", true, ready && m_facts.writeToday,
        [this] {
            if (m_facts.writeToday) m_facts.writeToday();
        },
        row);
    write->setObjectName("writeToday");
    h->addWidget(write);
    // Offered whatever the helper's state is, so the setup can be finished without a run.
    h->addWidget(skipButton("Finish Without It", finish, row));
    v->addWidget(row);
}

}  // namespace velmor
