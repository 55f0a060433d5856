/*
 * Shows one session as a column of widgets that is torn down and built again from the stored
 * session value. setSession stores a new value and rebuilds; the click handlers change a small
 * piece of view state, such as the note or the set of open steps, and rebuild too. That view state
 * lives in members, not in the widgets, so it survives each rebuild and is cleared only when a
 * session with another id arrives. No widget pointer but the column layout is kept between
 * rebuilds.
 */
#include "Velmor/sessionsview/VelmorSessionDetail.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmor/board/BoardPayload.h"
#include "Velmor/board/VelmorSessionPhase.h"
#include "Velmor/sessions/SessionDetailTexts.h"
#include "Velmor/sessions/SessionGo.h"
#include "Velmor/sessionsview/VelmorSessionDrop.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorAccessibleGroup.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorLeftToRight.h"
#include "Velmor/ui/VelmorPhaseMark.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorToolTip.h"
#include "shared/text/ShownText.h"

namespace velmor {

namespace {

// Commands, prompts and paths are the session's own text: nothing in them may hide a part. They
// can be selected; one-line texts are cut by the detail's width, never widen it.
QLabel* text(const std::string& t, const QFont& font, const QColor& colour, QWidget* parent,
             bool wrap = false, ShownText::Reading reading = ShownText::Reading::Text) {
    // An empty text becomes a single space, so the label is never without content. A wrapping
    // label grows in height instead, which is why `narrows` is set only for one-line texts.
    return inkLabel(QString::fromStdString(t.empty() ? " " : ShownText::cleaned(t, reading)), font, colour,
                    InkLabel{.wrap = wrap, .selectable = true, .yields = true, .narrows = !wrap}, parent);
}

// A command reads in the order the shell reads it, whatever letter it starts with.
QLabel* commandText(const std::string& command, const QFont& font, const QColor& colour, QWidget* parent) {
    // The "$ " goes in before the cleaning, so the prompt sign and the command are read and laid
    // out as one text.
    QLabel* l = text("$ " + command, font, colour, parent, true, ShownText::Reading::Command);
    layOutLeftToRight(l);
    return l;
}

// A button that looks like a line of text. The step rows use it too but set a style sheet of their
// own, which replaces this one whole, so a change to the size or colour here does not reach them.
QPushButton* plainButton(const QString& title, QWidget* parent) {
    auto* b = new QPushButton(title, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    b->setStyleSheet(QString("QPushButton { color:%1; font-size:11px; border:none; background:transparent;"
                             " text-align:left; padding:0; }")
                         .arg(VelmorInk::css(VelmorInk::faint())));
    return b;
}

std::string phaseWords(VelmorSessionPhase::Mark m) {
    switch (m) {
        case VelmorSessionPhase::Mark::Done:
            return "done";
        case VelmorSessionPhase::Mark::Underway:
            return "under way";
        case VelmorSessionPhase::Mark::Waiting:
            return "not yet";
        case VelmorSessionPhase::Mark::Failed:
            return "failed";
        case VelmorSessionPhase::Mark::Needs:
            return "needs you";
    }
    // Reached only by a value outside the enumerators, which then reads as a phase not begun.
    return "not yet";
}

// Converts by number, so both enums must list their marks in the same order. Adding or moving a
// mark in one of them alone would draw the wrong mark without an error from the compiler.
VelmorPhaseMark::Mark markOf(VelmorSessionPhase::Mark m) {
    return static_cast<VelmorPhaseMark::Mark>(static_cast<int>(m));
}

}  // namespace

// Sets up only the empty column; the content appears with the first setSession.
VelmorSessionDetail::VelmorSessionDetail(std::function<std::string(const BoardSession&)> go, QWidget* parent)
    : QWidget(parent), m_go(std::move(go)) {
    setObjectName("sessionDetail");
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
}

// A new value for the same session keeps the note, the opened steps and both toggles, so a live
// update does not fold up what the user has opened. A different id resets them, since step ids and
// the note mean nothing for another session.
void VelmorSessionDetail::setSession(const BoardSession& session, BoardTime now) {
    if (session.id != m_session.id) {
        m_note.clear();
        m_allSteps = false;
        m_showCommand = false;
        m_open.clear();
    }
    m_session = session;
    m_now = now;
    rebuild();
}

// Starts by retiring everything in the column, including the button whose click may have led here.
// The click handlers therefore call this last and touch nothing of the old widgets afterwards.
void VelmorSessionDetail::rebuild() {
    retireLayoutItems(m_column);
    const BoardSession& s = m_session;

    // Head: name, state and where it runs, and the way to it.
    auto* head = new QWidget(this);
    auto* headRow = new QHBoxLayout(head);
    headRow->setContentsMargins(0, 0, 0, 0);
    headRow->setSpacing(12);
    headRow->addWidget(new VelmorSessionDrop(s, 38, true, head), 0, Qt::AlignVCenter);
    auto* names = new QVBoxLayout();
    names->setSpacing(2);
    // A long name ends in "…" at the detail's width; its tooltip holds the whole.
    names->addWidget(
        inkLabel(QString::fromStdString(ShownText::cleaned(s.displayName(), ShownText::Reading::Text)),
                 systemFont(16, QFont::DemiBold), VelmorInk::title(),
                 InkLabel{.elide = Qt::ElideRight, .name = "sessionName"}, head));
    std::string state = s.stateWord();
    // The host is added to the state word only when known, as " · in the background" or " · in "
    // and the host's name.
    if (s.host) {
        state += " \u00b7 in " + (s.host->isBackground() ? std::string("the background") : s.host->name);
    }
    names->addWidget(text(state, systemFont(12), VelmorInk::soft(), head));
    if (s.decidesForItself()) {
        auto* mode = text(BoardSession::kDecidesForItself, systemFont(12), VelmorInk::faint(), head);
        mode->setObjectName("autoModeLine");
        names->addWidget(mode);
    }
    headRow->addLayout(names, 1);
    // The button is there only when SessionGo finds a way to the session. Without a host its
    // tooltip offers to resume the session in a terminal.
    if (SessionGo::wayFor(s) != SessionGo::Way::None) {
        auto* go = new QPushButton("Take me to it", head);
        go->setObjectName("takeMeTo");
        go->setCursor(Qt::PointingHandCursor);
        setPlainToolTip(go, QString::fromStdString(s.host ? s.host->help() : "Resume it in a terminal"));
        go->setStyleSheet(
            "QPushButton { color:#1B1A17; background:#F4EFE6; border:none; border-radius:8px;"
            " font-size:12px; font-weight:600; padding:5px 12px; }");
        connect(go, &QPushButton::clicked, this, [this] {
            // The answer replaces the earlier note, so a click that gives an empty one also takes
            // the old note away. With no `go` function the note is simply empty.
            m_note = m_go ? m_go(m_session) : std::string();
            rebuild();
        });
        headRow->addWidget(go, 0, Qt::AlignTop);
    }
    m_column->addWidget(head);
    if (!m_note.empty()) {
        auto* note = text(m_note, appFont(), VelmorInk::amber(), this, true);
        note->setObjectName("goNote");
        m_column->addWidget(note);
    }

    // Sessions in any other state have no result line; a failed one shows its line in red.
    if (s.status == SessionStatus::Finished || s.status == SessionStatus::Failed) {
        auto* result =
            text(s.resultLine(), systemFont(13, QFont::Medium),
                 s.status == SessionStatus::Failed ? VelmorInk::red() : VelmorInk::text(), this, true);
        result->setObjectName("resultLine");
        m_column->addWidget(result);
    }

    // What it did last.
    auto* card = new QWidget(this);
    card->setObjectName("lastCard");
    card->setAttribute(Qt::WA_StyledBackground);
    // The #lastCard selector keeps the border and rounding on the card itself; without it the
    // labels and boxes inside would take them on too.
    card->setStyleSheet(
        "#lastCard { background:rgba(255,255,255,0.04); border:1px solid rgba(255,255,255,0.08);"
        " border-radius:16px; }");
    auto* cardColumn = new QVBoxLayout(card);
    cardColumn->setContentsMargins(16, 16, 16, 16);
    cardColumn->setSpacing(12);
    cardColumn->addWidget(text(s.status == SessionStatus::Working ? "Doing now" : "Last thing it did",
                               systemFont(12, QFont::DemiBold), VelmorInk::soft(), card));
    // Makes one dark inner panel and gives back the panel with its column. The caller fills the
    // column and has to add the panel to the card's layout itself.
    auto box = [card]() {
        auto* w = new QWidget(card);
        w->setAttribute(Qt::WA_StyledBackground);
        w->setStyleSheet("background:rgba(0,0,0,0.45); border-radius:10px;");
        auto* c = new QVBoxLayout(w);
        c->setContentsMargins(12, 12, 12, 12);
        c->setSpacing(3);
        return std::pair{w, c};
    };
    // The change and the run are independent: a session with both shows two panels, the change
    // above the run.
    if (s.lastChange) {
        auto [w, c] = box();
        const VelmorSessionChange& ch = *s.lastChange;
        c->addWidget(
            text(ch.file + "   +" + std::to_string(ch.added) + " \u2212" + std::to_string(ch.removed),
                 appFont(QFont::Medium), VelmorInk::soft(), w));
        for (const auto& line : ch.lines) {
            const bool added = line.kind == VelmorSessionChange::Kind::Added;
            const bool removed = line.kind == VelmorSessionChange::Kind::Removed;
            // Every mark is two characters wide, unchanged lines included, so the code stays
            // aligned in the fixed-width font.
            const std::string mark = added ? "+ " : removed ? "- " : "  ";
            c->addWidget(text(mark + line.text, monoFont(11),
                              added     ? VelmorInk::green()
                              : removed ? VelmorInk::red()
                                        : VelmorInk::soft(),
                              w));
        }
        cardColumn->addWidget(w);
    }
    if (s.lastRun) {
        auto [w, c] = box();
        w->setObjectName("lastRun");
        const VelmorSessionRun& run = *s.lastRun;
        auto* top = new QHBoxLayout();
        // With a description, the description is the visible line and a click on it unfolds the
        // command below. Without one the command itself takes that place and there is nothing to
        // unfold.
        if (run.about) {
            auto* about = plainButton(QString::fromStdString(ShownText::cleaned(*run.about) +
                                                             (m_showCommand ? "  \u25b4" : "  \u25be")),
                                      w);
            setPlainToolTip(about, m_showCommand ? "Hide the command" : "Show the command");
            connect(about, &QPushButton::clicked, this, [this] {
                // The choice belongs to the view and not to this run, so the next described run of
                // the same session also comes up with its command shown.
                m_showCommand = !m_showCommand;
                rebuild();
            });
            top->addWidget(about, 1);
        } else {
            auto* cmd = commandText(run.command, monoFont(12), VelmorInk::title(), w);
            cmd->setObjectName("runCommand");
            top->addWidget(cmd, 1);
        }
        // `ok` has three states: unset means still running, true means ok and false means failed.
        // It must be tested for a value before it is read, here and in the colour below.
        const std::string outcome = !run.ok ? "running" : *run.ok ? "ok" : "failed";
        auto* outcomeLabel = text(outcome, systemFont(11, QFont::DemiBold),
                                  !run.ok   ? VelmorInk::working()
                                  : *run.ok ? VelmorInk::green()
                                            : VelmorInk::red(),
                                  w);
        outcomeLabel->setObjectName("runOutcome");
        top->addWidget(outcomeLabel, 0, Qt::AlignTop);
        c->addLayout(top);
        if (run.about && m_showCommand) {
            c->addWidget(commandText(run.command, monoFont(11), VelmorInk::faint(), w));
        }
        for (const std::string& out : run.output) {
            c->addWidget(text(out, monoFont(11), VelmorInk::soft(), w));
        }
        cardColumn->addWidget(w);
    }
    // Only without a change and a run does the card fall back: first to the recent steps, then to
    // the prompt, and last to "Nothing yet."
    if (!s.lastChange && !s.lastRun) {
        const auto recent = s.activity.recent();
        if (!recent.empty()) {
            for (const ThreadStep& step : recent) {
                const QColor c = step.failed ? VelmorInk::red()
                                 : step.done ? VelmorInk::soft()
                                             : VelmorInk::title();
                cardColumn->addWidget(text(step.text, monospaced(appFont()), c, card));
            }
        } else if (s.activity.prompt) {
            cardColumn->addWidget(text("Asked: " + BoardPayload::personWords(*s.activity.prompt), appFont(),
                                       VelmorInk::soft(), card, true));
        } else {
            cardColumn->addWidget(text("Nothing yet.", appFont(), VelmorInk::soft(), card));
        }
    }
    m_column->addWidget(card);

    // The turn's steps.
    const auto& steps = s.activity.steps;
    if (!steps.empty()) {
        m_column->addWidget(text("Steps", systemFont(12, QFont::DemiBold), VelmorInk::soft(), this));
        // Long lists show the first 8 entries until unfolded. With 12 steps that is 8 rows and a
        // "Show all 12" button; with 8 steps all are shown and the button, which needs at least 9,
        // is absent. The two limits must change together.
        const std::size_t shown = m_allSteps || steps.size() <= 8 ? steps.size() : 8;
        const bool working = s.status == SessionStatus::Working;
        for (std::size_t i = 0; i < shown; ++i) {
            const ThreadStep& step = steps[i];
            // An unfinished step counts as live only while the session works, so a step left open
            // by a stopped session does not read "now".
            const bool live = !step.done && working;
            // Only the step's own words are read as a command; the bullet and counts are ours.
            const bool run = step.kind == StepKind::Run;
            std::string line =
                (step.failed ? "\u2715  " : "\u2022  ") +
                ShownText::cleaned(SessionDetailTexts::words(step.text, run),
                                   run ? ShownText::Reading::Command : ShownText::Reading::Text);
            // The counts appear only if at least one line changed, so steps that edit nothing
            // carry no "+0 −0".
            if (step.added + step.removed > 0) {
                line += "   +" + std::to_string(step.added) + " \u2212" + std::to_string(step.removed);
            }
            if (live) line += "   now";
            const QColor c = step.failed ? VelmorInk::red() : live ? VelmorInk::title() : VelmorInk::soft();
            auto* row = plainButton(QString::fromStdString(line), this);
            // Keeps the row left to right even when the application's layout runs the other way.
            row->setLayoutDirection(Qt::LeftToRight);
            row->setStyleSheet(
                QString("QPushButton { color:%1; font-size:12px; border:none; background:%2; text-align:left;"
                        " padding:4px 8px; border-radius:8px; }")
                    .arg(VelmorInk::css(c),
                         live ? VelmorInk::css(VelmorInk::withAlpha(VelmorInk::working(), 0.1))
                              : QString("transparent")));
            // The id is captured by value because the step belongs to m_session, which the next
            // setSession overwrites while an old row may still exist.
            const std::int64_t id = step.id;
            const bool hasDetail = step.detail && !step.detail->empty();
            connect(row, &QPushButton::clicked, this, [this, id, hasDetail] {
                if (!hasDetail) return;
                // erase gives the number of ids removed, so one line toggles: an open step is
                // removed, and a closed one gives 0 and is inserted. The set holds ids rather than
                // positions, so an opened step stays open when the list around it changes.
                if (!m_open.erase(id)) m_open.insert(id);
                rebuild();
            });
            m_column->addWidget(row);
            if (hasDetail && m_open.count(id)) {
                for (const std::string& d : *step.detail) {
                    // rfind with position 0 tests only the start of the line. "+ x" turns green,
                    // while "+x" or a "+ " further in keeps the soft colour.
                    const QColor dc = d.rfind("+ ", 0) == 0   ? VelmorInk::green()
                                      : d.rfind("- ", 0) == 0 ? VelmorInk::red()
                                                              : VelmorInk::soft();
                    auto* l = text(d, monoFont(11), dc, this);
                    l->setContentsMargins(30, 0, 0, 0);
                    m_column->addWidget(l);
                }
            }
        }
        if (steps.size() >= 9) {
            auto* all =
                plainButton(m_allSteps ? "Show fewer" : QString("Show all %1").arg(steps.size()), this);
            all->setObjectName("showAllSteps");
            all->setContentsMargins(30, 0, 0, 0);
            connect(all, &QPushButton::clicked, this, [this] {
                m_allSteps = !m_allSteps;
                rebuild();
            });
            m_column->addWidget(all);
        }
    }

    // Phases and footnote.
    // In a widget of its own, so the next rebuild takes the marks away with it.
    auto* phaseRow = new QWidget(this);
    phaseRow->setObjectName("phaseRow");
    auto* phases = new QHBoxLayout(phaseRow);
    phases->setContentsMargins(4, 0, 4, 0);
    phases->setSpacing(14);
    // The phases are worked out anew from the steps, the status and the kinds seen so far, so no
    // phase state is kept here.
    for (const VelmorSessionPhase& phase :
         VelmorSessionPhase::phases(steps, s.status, s.activity.seenKinds)) {
        // Mark and name read as one item, "Edit: under way".
        auto* item = new QWidget(phaseRow);
        item->setObjectName(QString::fromStdString("phase:" + phase.name));
        auto* line = new QHBoxLayout(item);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        line->addWidget(new VelmorPhaseMark(markOf(phase.mark), 15, item));
        QLabel* phaseName = text(
            phase.name, systemFont(12, QFont::Medium),
            phase.mark == VelmorSessionPhase::Mark::Waiting ? VelmorInk::faint() : VelmorInk::text(), item);
        // Labels from text() give way when space is short. This policy makes the size hint the
        // least width, so phase names are not cut.
        phaseName->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
        line->addWidget(phaseName);
        VelmorAccessibleGroup::set(item, {}, QAccessible::StaticText);
        item->setAccessibleName(QString::fromStdString(phase.name + ": " + phaseWords(phase.mark)));
        phases->addWidget(item);
    }
    phases->addStretch(1);
    // Uses the activity's own step count, not the length of the list shown above, and counts from
    // the turn's start, or from the session's start if no turn has one.
    QLabel* footnote = text(SessionDetailTexts::footnote(static_cast<int>(s.activity.stepCount),
                                                         s.activity.turnStarted.value_or(s.started)),
                            systemFont(11), VelmorInk::faint(), this);
    // Same reason as for the phase names: the footnote keeps its full width, and the stretch
    // before it pushes it to the right edge.
    footnote->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Preferred);
    phases->addWidget(footnote);
    m_column->addWidget(phaseRow);
    m_column->addStretch(1);
}

}  // namespace velmor
