/*
 * Turns one chat note into a widget by the kind it holds and the state it is in. make() picks the
 * builder, which returns a bare label, a oneLine() row or a Card with links. The builders copy
 * what they show: a click goes to the thread with the note's id, and a new state shows once make()
 * is called again with the changed note. A notice's retry link is different, as it follows the
 * thread's changed signal by itself. Links keep a plain pointer to the thread, so the thread must
 * outlive them.
 */
#include "Velmor/chatview/VelmorNoteCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "Velmor/chat/VelmorThread.h"
#include "Velmor/chatview/VelmorChatRows.h"
#include "Velmor/chatview/VelmorEntryView.h"
#include "Velmor/chatview/VelmorProjectCardView.h"
#include "Velmor/reminders/VelmorReminderPlan.h"
#include "Velmor/scheduleview/VelmorSmallSpinner.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorInkNotice.h"

namespace velmor::VelmorNoteCard {
namespace {

namespace R = VelmorChatRows;
using N = VelmorNote;
using Link = std::pair<std::string, std::function<void()>>;
constexpr std::size_t kFoldedQuote = 70;
constexpr int kHang = 8;

QString q(const std::string& s) {
    return QString::fromStdString(s);
}

// Links 14 apart; each link keeps 8 of room either side of its title.
QWidget* linkRow(const std::vector<Link>& links, bool busy, QWidget* parent) {
    auto* row = new QWidget(parent);
    row->setObjectName(QStringLiteral("cardLinks"));
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(14);
    for (const auto& [title, action] : links) {
        auto* link = new VelmorInkLink(q(title), action, row);
        // Disables the whole row, so "Not now" cannot be pressed while "Keep" is still at work.
        link->setEnabled(!busy);
        l->addWidget(link);
    }
    l->addStretch(1);
    return row;
}

// A quiet line and one link beside it, 6 apart; the line keeps to one line while there is room.
QWidget* oneLine(const std::string& text, const Link& link, QWidget* parent, bool enabled = true) {
    auto* row = new QWidget(parent);
    row->setMaximumWidth(R::kMaxWidth);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    l->addWidget(inkLabel(q(text), systemFont(12), VelmorInk::soft(), R::kPhrase, row), 0, Qt::AlignVCenter);
    auto* ink = new VelmorInkLink(q(link.first), link.second, row);
    ink->setEnabled(enabled);
    l->addWidget(ink, 0, Qt::AlignVCenter);
    // Takes the spare width, so the link stays beside the text rather than drifting to the far
    // edge.
    l->addStretch(1);
    return row;
}

// A card's column, at most 640 wide at the leading edge, optionally under a hairline. It hangs
// kHang into the margin before it: its words stand kHang in, and its rows of links start at its
// edge, so the first link's title lines up with the words while its hover fill stays whole.
class Card : public QWidget {
public:
    Card(bool ruled, int spacing, QWidget* parent) : QWidget(parent), m_ruled(ruled) {
        setObjectName(ruled ? QStringLiteral("ruledCard") : QStringLiteral("card"));
        setProperty("hang", kHang);
        // The extra kHang is what add() spends on its left margin, so the words still get the full
        // kMaxWidth.
        setMaximumWidth(R::kMaxWidth + kHang);
        m_column = new QVBoxLayout(this);
        // A ruled card leaves 9 on top: 1 for the line paintEvent() draws and 8 of air below it.
        m_column->setContentsMargins(0, ruled ? 1 + 8 : 0, 0, 0);
        m_column->setSpacing(spacing);
    }
    // Moves the widget into a holder with kHang on its left, so a caller may create it with the
    // card as parent. links() uses no holder, which is why its row starts 8 further left.
    void add(QWidget* w) {
        auto* inset = new QWidget(this);
        auto* l = new QVBoxLayout(inset);
        l->setContentsMargins(kHang, 0, 0, 0);
        l->setSpacing(0);
        w->setParent(inset);
        l->addWidget(w);
        m_column->addWidget(inset);
    }
    void links(const std::vector<Link>& links, bool busy) { m_column->addWidget(linkRow(links, busy, this)); }
    void title(const std::string& t) {
        add(inkLabel(q(t), systemFont(13, QFont::DemiBold), VelmorInk::title(), R::kQuiet, this));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!m_ruled) return;
        QPainter p(this);
        // The rule starts with the words, not at the card's edge: on a card 300 wide it covers x 8
        // to 299.
        p.fillRect(QRect(kHang, 0, width() - kHang, 1), VelmorInk::rule());
    }

private:
    bool m_ruled;
    QVBoxLayout* m_column;
};

// Asks about a standing order or shows how it ended. Folded and Kept return early; the other
// states share the question card, so after a failure both links are there for another try.
QWidget* order(const std::string& id, const N::Order& o, VelmorThread& t, const Deps& s, QWidget* parent) {
    using S = N::OrderState;
    if (o.state.c == S::Folded)
        return inkLabel(q(folded("Not kept: ", o.text)), systemFont(12), VelmorInk::soft(), R::kQuiet,
                        parent);
    auto* card = new Card(true, 8, parent);
    if (o.state.c == S::Kept) {
        card->add(
            inkLabel(q("\u201C" + o.text + "\u201D"), systemFont(13), VelmorInk::text(), R::kQuiet, card));
        card->add(oneLine("Kept. You can remove it in Settings.", {"Open Settings", s.openSettings}, card));
        return card;
    }
    card->title("Keep this as a standing order?");
    card->add(inkLabel(q("\u201C" + o.text + "\u201D"), systemFont(13), VelmorInk::text(), R::kQuiet, card));
    if (o.state.c == S::Failed)
        card->add(
            new VelmorInkNotice(VelmorInk::amber(), q("Not kept: " + o.state.why), std::nullopt, {}, card));
    VelmorThread* th = &t;
    const bool keeping = o.state.c == S::Keeping;
    // Each action copies the id, so it does not depend on the note still existing when the click
    // comes.
    card->links({{keeping ? "Keeping\u2026" : "Keep", [th, id] { th->keepOrder(id); }},
                 {"Not now", [th, id] { th->foldOrder(id); }}},
                keeping);
    return card;
}

// Follows a filing from the spinner to its result. The other stages return inside the switch;
// NotFiled breaks out of it to the retry line at the end.
QWidget* filing(const std::string& id, const N::Filing& f, VelmorThread& t, QWidget* parent) {
    using St = N::Stage;
    VelmorThread* th = &t;
    switch (f.stage) {
        case St::Filing:
        case St::Slow: {
            auto* row = new QWidget(parent);
            auto* l = new QHBoxLayout(row);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(7);
            l->addWidget(new VelmorSmallSpinner(VelmorInk::soft(), row), 0, Qt::AlignVCenter);
            l->addWidget(
                inkLabel(q(f.stage == St::Slow ? "Filing \u2026 getting ready, first one since this morning"
                                               : "Filing \u2026"),
                         systemFont(12), VelmorInk::soft(), R::kPhrase, row),
                0, Qt::AlignVCenter);
            l->addStretch(1);
            return row;
        }
        case St::Filed: {
            auto* box = new Card(false, 4, parent);
            std::string homes;
            // The comma goes in before each home but the first: Work and Health give "Filed in
            // Work, Health", and an empty list gives "Filed."
            for (const auto& h : f.homes) homes += (homes.empty() ? "" : ", ") + h;
            box->add(inkLabel(q(f.homes.empty() ? std::string("Filed.") : "Filed in " + homes),
                              systemFont(12), VelmorInk::soft(), R::kQuiet, box));
            if (!f.line.empty())
                box->add(inkLabel(q(f.line), systemFont(11.5), VelmorInk::faint(), R::kQuiet, box));
            if (f.flagged)
                box->add(inkLabel("Velmor also changed other files; it put them back", systemFont(12),
                                  VelmorInk::soft(), R::kQuiet, box));
            // Each path that could not be put back gets its own line, whether or not flagged is
            // set.
            for (const auto& path : f.left)
                box->add(inkLabel(q("Could not put back: " + path), systemFont(12), VelmorInk::soft(),
                                  R::kQuiet, box));
            return box;
        }
        case St::Answered:
            return inkLabel("Answered, not filed", systemFont(12), VelmorInk::soft(), R::kQuiet, parent);
        case St::Changed: {
            auto* card = new Card(true, 8, parent);
            card->title("Your inbox note changed after you saved it");
            card->add(inkLabel("What you saved", systemFont(11.5, QFont::Medium), VelmorInk::faint(),
                               R::kQuiet, card));
            card->add(inkLabel(q("\u201C" + f.recorded + "\u201D"), systemFont(13), VelmorInk::text(),
                               R::kQuiet, card));
            card->add(inkLabel("In your inbox now", systemFont(11.5, QFont::Medium), VelmorInk::faint(),
                               R::kQuiet, card));
            // No value means the note is gone; an empty string still counts as a note and shows as
            // a bare pair of quotation marks. The card gets no links, so it only lets the two
            // texts be compared.
            card->add(f.noteNow ? inkLabel(q("\u201C" + *f.noteNow + "\u201D"), systemFont(13),
                                           VelmorInk::text(), R::kQuiet, card)
                                : inkLabel("The note is gone.", systemFont(12), VelmorInk::soft(), R::kQuiet,
                                           card));
            return card;
        }
        case St::NotFiled:
            break;
    }
    return oneLine("Not filed yet. It's safe in your inbox", {"Try again", [th, id] { th->retryFile(id); }},
                   parent);
}

// Shows what happened and at most one way on. A retry wins over the action text: with retry set,
// n.action is not shown at all, even if it mentions settings.
QWidget* notice(const std::string& id, const N::Notice& n, VelmorThread& t, const Deps& s, QWidget* parent) {
    auto* box = new Card(false, 3, parent);
    box->add(inkLabel(q(n.line), systemFont(13), VelmorInk::text(), R::kQuiet, box));
    VelmorThread* th = &t;
    if (n.retry) {
        box->links({{"Try again", [th, id] { th->tryAgain(id); }}}, false);
        // links() does not return what it makes. The box holds a single link at this point, so the
        // search finds the retry link.
        auto* link = box->findChild<VelmorInkLink*>();
        // Shown but disabled while no turn can start.
        auto sync = [link, th] { link->setEnabled(th->available() && !th->running()); };
        // The link is the context, so the connection ends with it and sync never touches a deleted
        // link. The direct call after this sets the right state without waiting for the first
        // signal.
        QObject::connect(th, &VelmorThread::changed, link, sync);
        sync();
    } else if (QString::fromStdString(n.action).contains(QStringLiteral("settings"), Qt::CaseInsensitive)) {
        // An action that names settings in any letter case becomes a link with a fixed title, so
        // "check your SETTINGS" shows as "Open Settings".
        box->links({{"Open Settings", s.openSettings}}, false);
    } else if (!n.action.empty()) {
        box->add(inkLabel(q(n.action), systemFont(12), VelmorInk::soft(), R::kQuiet, box));
    }
    return box;
}

// Shows a reminder that is already set, with its undo. A failed undo leaves the switch and becomes
// a line whose link calls undoReminder() again.
QWidget* reminder(const std::string& id, const N::Reminder& r, const std::optional<std::string>& title,
                  VelmorThread& t, QWidget* parent) {
    using S = N::ReminderState;
    VelmorThread* th = &t;
    const std::string head = headline(title, r.text);
    switch (r.state.c) {
        case S::Set:
        case S::Undoing: {
            auto* box = new QWidget(parent);
            box->setMaximumWidth(R::kMaxWidth);
            auto* l = new QVBoxLayout(box);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(1);
            const bool undoing = r.state.c == S::Undoing;
            // A head of "Call mom" and a when of "15:00" read "Reminder set · Call mom · 15:00";
            // an empty when drops its dot too.
            l->addWidget(oneLine("Reminder set \u00B7 " + head + (r.when.empty() ? "" : " \u00B7 " + r.when),
                                 {undoing ? "Undoing\u2026" : "Undo", [th, id] { th->undoReminder(id); }},
                                 box, !undoing));
            // Adds the original words only under a headline that came from a title and is no near
            // copy of them; otherwise the same thing would stand there twice.
            if (showsWording(title, r.text))
                l->addWidget(inkLabel(q("you wrote \u201C" + r.text + "\u201D"), systemFont(11),
                                      VelmorInk::faint(), R::kQuiet, box));
            return box;
        }
        case S::Undone:
            return inkLabel("Reminder removed.", systemFont(12), VelmorInk::soft(), R::kQuiet, parent);
        case S::Moved:
            return inkLabel(q("Moved: " + head), systemFont(12), VelmorInk::soft(), R::kQuiet, parent);
        case S::Failed:
            break;
    }
    return oneLine("Could not take the reminder back: " + r.state.why,
                   {"Try again", [th, id] { th->undoReminder(id); }}, parent);
}

// Asks before a reminder is set, where reminder() reports one that is. Set and Folded leave one
// line and the other states share the card. Undo here goes through undoReminderCard(), not
// undoReminder().
QWidget* reminderCard(const std::string& id, const N::ReminderCard& c, VelmorThread& t, QWidget* parent) {
    using S = N::CardState;
    VelmorThread* th = &t;
    if (c.state.c == S::Set)
        return oneLine("Reminder set" + (c.state.when.empty() ? std::string() : " \u00B7 " + c.state.when),
                       {"Undo", [th, id] { th->undoReminderCard(id); }}, parent);
    if (c.state.c == S::Folded)
        return inkLabel(q(folded("Not set: ", c.text)), systemFont(12), VelmorInk::soft(), R::kQuiet, parent);
    auto* card = new Card(true, 8, parent);
    card->title("Set this reminder?");
    card->add(inkLabel(q("\u201C" + c.text + "\u201D"), systemFont(13), VelmorInk::text(), R::kQuiet, card));
    if (c.state.c == S::Failed)
        card->add(inkLabel(q(c.state.why), systemFont(12), VelmorInk::soft(), R::kQuiet, card));
    const bool setting = c.state.c == S::Setting;
    card->links({{setting ? "Setting\u2026" : "Set reminder", [th, id] { th->setReminderCard(id); }},
                 {"Not now", [th, id] { th->foldReminderCard(id); }}},
                setting);
    return card;
}

// Asks whether to carry out a suggestion. Done, Marked and Folded return one line, and of these
// only Marked offers a way back. Asking, Doing and Failed go on to the card.
QWidget* suggestion(const std::string& id, const N::Suggestion& sug, VelmorThread& t, QWidget* parent) {
    using S = N::SuggestionState;
    VelmorThread* th = &t;
    const VelmorSuggestion& s = sug.suggestion;
    switch (sug.state.c) {
        case S::Done:
            return inkLabel(q(sug.state.text), systemFont(12), VelmorInk::soft(), R::kQuiet, parent);
        case S::Marked:
            return oneLine(sug.state.text, {"Take it back", [th, id] { th->unmarkSuggestion(id); }}, parent);
        case S::Folded:
            return inkLabel(q(folded("Not " + foldedVerb(s.kind) + ": ", s.text)), systemFont(12),
                            VelmorInk::soft(), R::kQuiet, parent);
        case S::Asking:
        case S::Doing:
        case S::Failed:
            break;
    }
    auto* card = new Card(true, 8, parent);
    card->title(s.title());
    // A typed suggestion shows neither its quoted words nor the time hint below, and its second
    // link says "No" instead of "Not now".
    if (!s.typed)
        card->add(
            inkLabel(q("\u201C" + s.text + "\u201D"), systemFont(13), VelmorInk::text(), R::kQuiet, card));
    // What an accepted act would touch, so the person never agrees to something unseen.
    for (const auto& entry : s.preview)
        card->add(inkLabel(q("\u2022 " + entry), systemFont(12), VelmorInk::soft(), R::kQuiet, card));
    card->add(inkLabel(q(s.originLine()), systemFont(12), VelmorInk::soft(), R::kQuiet, card));
    const bool remind = s.kind == "remind";
    // Empty for other kinds as well as for a reminder whose time cannot be read, so the tests
    // below check remind along with it.
    const auto when = remind ? s.whenParsed() : std::nullopt;
    if (remind && !s.typed)
        card->add(inkLabel(
            q(when ? "When: " + when->said
                   : std::string("Say the whole reminder with its time, like \u201Cremind me to call "
                                 "mom in 10 minutes\u201D.")),
            systemFont(12), VelmorInk::soft(), R::kQuiet, card));
    if (sug.state.c == S::Failed)
        card->add(inkLabel(q(sug.state.text), systemFont(12), VelmorInk::soft(), R::kQuiet, card));
    const bool doing = sug.state.c == S::Doing;
    std::vector<Link> links;
    // A reminder without a readable time gets no accept link, just the one that folds it. For
    // other kinds remind is false, so their accept link stays although when is empty.
    if (!(remind && !when))
        links.push_back({doing ? "Working\u2026" : s.button(), [th, id] { th->acceptSuggestion(id); }});
    links.push_back({s.typed ? "No" : "Not now", [th, id] { th->foldSuggestion(id); }});
    card->links(links, doing);
    return card;
}

QWidget* unknownCard(const N::UnknownCard& u, QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setMaximumWidth(R::kMaxWidth);
    auto* l = new QVBoxLayout(box);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(3);
    l->addWidget(inkLabel(q(u.text), systemFont(13), VelmorInk::text(), R::kQuiet, box));
    l->addWidget(inkLabel("Open in Velmor later", systemFont(12), VelmorInk::soft(), R::kQuiet, box));
    return box;
}

}  // namespace

// Only the words are shortened; `before` stays whole, so the finished line can be longer than 70
// characters.
std::string folded(const std::string& before, const std::string& text) {
    return before + "\u201C" + VelmorEntryView::shorten(text, kFoldedQuote) + "\u201D";
}

// Fills the gap in suggestion()'s "Not …: " line, so "forget" gives "Not forgotten: "; a kind not
// listed here counts as "kept".
std::string foldedVerb(const std::string& kind) {
    if (kind == "forget") return "forgotten";
    if (kind == "remind") return "set";
    if (kind == "readback") return "recorded";
    return "kept";
}

namespace {

// Turns a missing title and one of nothing but spaces into the same empty string, so callers need
// a single test.
std::string trimmed(const std::optional<std::string>& s) {
    if (!s) return {};
    QString t = QString::fromStdString(*s).trimmed();
    return t.toStdString();
}

}  // namespace

// A title of "  Call mom " gives "Call mom"; with a missing or blank one the text stands in,
// untrimmed.
std::string headline(const std::optional<std::string>& title, const std::string& text) {
    const std::string head = trimmed(title);
    return head.empty() ? text : head;
}

// Without a usable title headline() already shows the text itself, so the answer is false.
bool showsWording(const std::optional<std::string>& title, const std::string& text) {
    const std::string head = trimmed(title);
    return !head.empty() && !VelmorReminderPlan::nearCopy(head, text);
}

// The variant holds one kind at a time, so the tests can stand in any order. The widget goes to
// `parent`, which owns it.
QWidget* make(const VelmorNote& note, VelmorThread& thread, const Deps& services, QWidget* parent) {
    const std::string& id = note.id;
    VelmorThread* t = &thread;
    const auto& k = note.kind;
    if (auto* o = std::get_if<N::Order>(&k)) return order(id, *o, thread, services, parent);
    if (auto* r = std::get_if<N::OrderRefused>(&k))
        return oneLine(r->text, {"Open Settings", services.openSettings}, parent);
    if (auto* line = std::get_if<N::Line>(&k))
        return oneLine(line->text, {"Dismiss", [t, id] { t->dismiss(id); }}, parent);
    if (auto* skill = std::get_if<N::Skill>(&k))
        return inkLabel(q("Using your skill: " + skill->text), systemFont(12), VelmorInk::soft(), R::kQuiet,
                        parent);
    if (auto* u = std::get_if<N::UnknownCard>(&k)) return unknownCard(*u, parent);
    if (auto* f = std::get_if<N::Filing>(&k)) return filing(id, *f, thread, parent);
    if (auto* n = std::get_if<N::Notice>(&k)) return notice(id, *n, thread, services, parent);
    if (auto* r = std::get_if<N::Reminder>(&k)) return reminder(id, *r, note.title, thread, parent);
    if (auto* c = std::get_if<N::ReminderCard>(&k)) return reminderCard(id, *c, thread, parent);
    if (auto* s = std::get_if<N::Suggestion>(&k)) return suggestion(id, *s, thread, parent);
    if (auto* p = std::get_if<N::Project>(&k))
        return new VelmorProjectCardView(id, p->card, p->state, thread, parent);
    // The maker may be empty. The code then falls through to null, so a caller must test the
    // result before using it.
    if (std::holds_alternative<N::Manual>(k) && services.manualCard) return services.manualCard(parent);
    return nullptr;
}

}  // namespace velmor::VelmorNoteCard
