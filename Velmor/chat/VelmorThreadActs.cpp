// The AI's acts and the cards that carry them out: keeping and reminding on the person's own
// words, suggestions that wait for a yes, reminder cards and project cards.
#include "Velmor/chat/VelmorThreadActs.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <utility>

#include "Velmor/chat/ChatHelperLink.h"
#include "Velmor/chat/VelmorAgentActs.h"
#include "Velmor/chat/VelmorAsk.h"
#include "Velmor/chat/VelmorThreadNotes.h"
#include "shared/text/ActWords.h"
#include "shared/text/ReadBack.h"
#include "shared/text/TextGuard.h"
#include "shared/text/UnicodeText.h"

namespace velmor {

using N = VelmorNote;
using SS = N::SuggestionState;

namespace {

// Reads one string field of a runner reply. A missing reply, a reply that is not an object, a
// missing key and a value of another type all give nullopt, so callers need only one fallback.
std::optional<std::string> actTextOf(const std::optional<nlohmann::json>& o, const char* key) {
    if (!o || !o->is_object()) return std::nullopt;
    auto it = o->find(key);
    if (it == o->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

}  // namespace

VelmorThreadActs::VelmorThreadActs(Deps deps) : m_deps(std::move(deps)) {}

// The callbacks in this class test alive.expired(), not the bool's value, so what stops them is
// the release of m_alive along with the object. A strong copy of it held elsewhere would let a
// late answer run on a destroyed object.
VelmorThreadActs::~VelmorThreadActs() {
    *m_alive = false;
}

// Sends the text to the runner's capture verb and hands done the line to show, the new note's file
// if the reply names one, and whether it was saved. The callback captures no this, so it also runs
// after the object is gone; callers that touch members check their token first.
void VelmorThreadActs::keepText(const std::string& text,
                                std::function<void(std::string, std::optional<std::string>, bool)> done) {
    m_deps.runner->run({"capture"}, text, [text, done](ChatRunner::Answer a) {
        auto object = a.lastObject();
        // Exit status 0 alone is not enough: the reply must also carry "saved" as a real boolean
        // true. A reply such as {"saved": "yes"} counts as not kept, and the type check comes
        // first because get<bool>() throws on a string.
        const bool saved = a.ending.status == 0 && object && object->contains("saved") &&
                           (*object)["saved"].is_boolean() && (*object)["saved"].get<bool>();
        if (saved)
            return done("Kept: \u201c" + VelmorAgentActs::shorten(text, 70) + "\u201d",
                        actTextOf(object, "file"), true);
        done("Velmor could not keep that: " +
                 VelmorAgentActs::withStop(a.why().value_or("It could not be saved.")),
             std::nullopt, false);
    });
}

// Adds a reminder through the runner. done gets the new reminder's name on success, otherwise
// nullopt with a reason. The reason can be missing too, for example on exit 0 without an "added"
// name, so callers supply their own fallback text.
void VelmorThreadActs::remindVerb(
    const std::string& text, const ActWords::When& when, const std::string& words,
    std::function<void(std::optional<std::string>, std::optional<std::string>)> done) {
    // The spec carries one time at most: an absolute "at" wins over "in_minutes".
    nlohmann::json spec = {{"text", text}};
    if (when.at)
        spec["at"] = *when.at;
    else if (when.inMinutes)
        spec["in_minutes"] = *when.inMinutes;
    // Words longer than kMaxReminderWords graphemes are not cut but replaced by the reminder's
    // text with its time in brackets, such as "Call the bank (tomorrow at 9)".
    const std::string sent = std::size_t(text::graphemeCount(words)) > VelmorAgentActs::kMaxReminderWords
                                 ? text + " (" + when.said + ")"
                                 : words;
    const nlohmann::json input = {{"spec", spec}, {"words", sent}};
    std::string body;
    // dump() throws when a string is not valid UTF-8. Catching it here turns such text into an
    // ordinary failure for done, and nothing is sent to the runner.
    try {
        body = input.dump();
    } catch (const nlohmann::json::exception&) {
        return done(std::nullopt, std::string("the reminder could not be written"));
    }
    // Copied out of m_deps so that the callback needs no this: the scheduler is reloaded for a
    // reminder that was added even if the thread closed before the answer came.
    auto reload = m_deps.schedulerReload;
    m_deps.runner->run({"scheduled", "add", "--on"}, body, [done, reload](ChatRunner::Answer a) {
        auto name = a.ending.status == 0 ? actTextOf(a.lastObject(), "added") : std::nullopt;
        if (name) {
            if (reload) reload();
            return done(name, std::nullopt);
        }
        done(std::nullopt, a.why());
    });
}

// Entry point for each act the AI asks for. It sorts the act into one of three outcomes: carried
// out at once when the person's own words bear it out, offered as a suggestion that waits for a
// yes, or answered with a plain line. An unknown kind is dropped. turnWords is what the person
// wrote in that turn, and after is the anchor the new card is placed by.
void VelmorThreadActs::agentAct(const ChatActRecord& act, const std::optional<std::string>& after,
                                const std::string& turnWords) {
    const auto kind = actKindFromRaw(act.kind);
    if (!kind) return;
    const std::string words = TextGuard::strip(turnWords).text;
    const std::string stripped = TextGuard::strip(act.text).text;
    // The AI's claim that the person asked for this is not enough. ownTurn must confirm it from
    // the turn's words, otherwise the act can become no more than a suggestion.
    const bool own = act.own && ActWords::ownTurn(*kind, act.text, words, now());
    m_deps.log("Velmor thread: an act from your AI (" + act.kind + ", " +
               (own ? "your words" : "a suggestion") + ")");

    // Read-backs leave before the general paths because they are matched against the waiting
    // reports, and both their own-words case and their suggestion case are built in agentReadBack.
    if (*kind == ActKind::Readback) return agentReadBack(act, own, words, after);

    // A reminder that failed the own-words check gets a second chance here when only misspellings
    // may separate its text from what the person typed. The time is read from the person's words,
    // not from the act. If no time is found, or typos() gives no pairs, control falls through to
    // the ordinary suggestion below.
    if (*kind == ActKind::Remind && !own && (act.typo.value_or(false) || act.origin == "you")) {
        const bool fits = text::graphemeCount(words) <= 1000 && !TextGuard::order(words);
        auto when = fits ? ActWords::when(words, now()) : std::nullopt;
        auto pairs = when ? ActWords::typos(stripped, words) : std::nullopt;
        if (when && pairs && !pairs->empty()) {
            // Setting the reminder without asking needs origin "you" and a plainTypo verdict for
            // every pair. One doubtful pair, or another origin, turns the whole act into a
            // question.
            bool plain = act.origin == "you";
            for (const auto& p : *pairs) {
                if (!plain) break;
                plain = VelmorAgentActs::plainTypo(p.said, p.meant, words);
            }
            if (!plain) {
                VelmorSuggestion s;
                s.kind = "remind";
                s.text = stripped;
                s.when = when->said;
                s.origin = "you";
                // Joins the misspelled words in order for the card to quote: pairs said as
                // "dentst" and "tomorow" give "dentst tomorow". Having typed set also makes
                // acceptSuggestion record the question and the yes instead of the usual origin
                // text.
                std::string typed;
                for (const auto& p : *pairs) typed += (typed.empty() ? "" : " ") + p.said;
                s.typed = typed;
                m_deps.notes->add(N::Suggestion{s, {}}, after);
                return;
            }
            // All pairs are plain, so the reminder is set at once. typoWords builds the recorded
            // words from both the original and the corrected text.
            setReminder(stripped, *when, VelmorAgentActs::typoWords(words, stripped, *pairs), after);
            return;
        }
    }

    // An act in the person's own words never falls through to the suggestion code below.
    if (own) {
        if (*kind == ActKind::Keep) return keepAtOnce(act, stripped, words, after);
        if (*kind == ActKind::Remind) {
            if (auto when = ActWords::when(words, now())) setReminder(stripped, *when, words, after);
        }
        return;
    }

    // From here on nothing is carried out, only offered. The raw kind string is stored because
    // acceptSuggestion later chooses its branch by it.
    VelmorSuggestion s;
    s.kind = act.kind;
    s.text = stripped;
    s.when = act.when;
    s.origin = act.origin;
    if (*kind == ActKind::Forget) {
        // The lines to forget are looked up now and stored by id, so a yes covers exactly the
        // lines found at this moment, not lines written later that happen to match the same text.
        const auto* today = m_deps.todayEntries();
        auto found = today ? VelmorAgentActs::matching(act.text, *today) : std::vector<VelmorEntry>{};
        if (found.empty()) {
            m_deps.notes->add(N::Line{"Your AI suggested forgetting lines that say \u201c" +
                                      VelmorAgentActs::shorten(stripped, 50) +
                                      "\u201d; nothing in today's chat says that."},
                              after);
            return;
        }
        if (found.size() > VelmorAgentActs::kMaxForgetLines) {
            m_deps.notes->add(
                N::Line{"Your AI suggested forgetting " + std::to_string(found.size()) +
                        " lines at once. Velmor does not offer that; use Forget on each line you want gone."},
                after);
            return;
        }
        // Every match is stored by id, but only the first three get a preview: five matches give
        // five ids and three previews.
        for (std::size_t i = 0; i < found.size(); ++i) {
            s.found.push_back(found[i].id);
            if (i < 3) s.preview.push_back(VelmorAgentActs::preview(found[i].text));
        }
    }
    m_deps.notes->add(N::Suggestion{s, {}}, after);
}

// Keeps something the person asked for in their own words. A "Keeping" line appears at once, and
// its id lets the answer replace that same line instead of adding a second one.
void VelmorThreadActs::keepAtOnce(const ChatActRecord& act, const std::string& stripped,
                                  const std::string& words, const std::optional<std::string>& after) {
    // Prefers the span that keepSpan finds in the person's words over the AI's wording, and falls
    // back to the AI's text when there is none.
    const std::string span = ActWords::keepSpan(stripped, words).value_or(stripped);
    const auto id = m_deps.notes->add(
        N::Line{"Keeping \u201c" + VelmorAgentActs::shorten(span, 70) + "\u201d\u2026"}, after);
    Token alive = token();
    const auto replaces = act.replaces;
    keepText(TextGuard::strip(span).text,
             [this, alive, id, after, replaces](std::string line, std::optional<std::string> file, bool) {
                 if (alive.expired()) return;
                 m_deps.notes->change(id, [&](N::Kind& k) { k = N::Line{line}; });
                 m_deps.reloadToday();
                 // keepText gives a file only after a successful save, so a failed keep never
                 // leads to an offer to replace the older note. The new note is already saved at
                 // this point; marking the old one still waits for its own yes.
                 if (replaces && file) {
                     VelmorSuggestion s;
                     s.kind = "replace";
                     // The card names the old note by its last path part: "notes/home/plan.md"
                     // shows as "plan.md", and a name without a slash stays whole. The full paths
                     // travel in old and newer, which mark() uses.
                     const auto slash = replaces->find_last_of('/');
                     s.text = slash == std::string::npos ? *replaces : replaces->substr(slash + 1);
                     s.origin = "ai";
                     s.old = replaces;
                     s.newer = file;
                     m_deps.notes->add(N::Suggestion{s, {}}, after);
                 }
             });
}

// Shows a placeholder line and then turns it, under the same id, into a Reminder card that can be
// undone, or into a line with the reason. said is copied into the callback because when is only a
// reference and may be gone by the time the runner answers.
void VelmorThreadActs::setReminder(const std::string& text, const ActWords::When& when,
                                   const std::string& words, const std::optional<std::string>& after) {
    const auto id = m_deps.notes->add(N::Line{"Setting a reminder\u2026"}, after);
    Token alive = token();
    remindVerb(text, when, words,
               [this, alive, id, text, said = when.said](std::optional<std::string> name,
                                                         std::optional<std::string> why) {
                   if (alive.expired()) return;
                   m_deps.notes->change(id, [&](N::Kind& k) {
                       if (name)
                           k = N::Reminder{*name, text, said, {}};
                       else
                           k = N::Line{"Velmor could not set that reminder: " +
                                       VelmorAgentActs::withStop(why.value_or("it did not work"))};
                   });
               });
}

// Suggestions.

void VelmorThreadActs::setSuggestionState(const std::string& id, SS state) {
    m_deps.notes->change(id, [&](N::Kind& k) {
        if (auto s = std::get_if<N::Suggestion>(&k)) s->state = state;
    });
}

// Carries out a suggestion after the person's yes. It starts only from Asking or Failed, so a
// second press while the first is under way does nothing and a failed act can be tried again. Each
// branch ends by setting a new state or by turning the card into something else.
void VelmorThreadActs::acceptSuggestion(const std::string& id) {
    N* note = m_deps.notes->find(id);
    if (!note) return;
    auto card = note->as<N::Suggestion>();
    if (!card || (card->state.c != SS::Asking && card->state.c != SS::Failed)) return;
    // A copy, taken before the card changes: the branches and their callbacks use it long after
    // this call, when the note itself may have changed.
    const VelmorSuggestion s = card->suggestion;
    setSuggestionState(id, {SS::Doing, ""});
    m_deps.log("Velmor thread: he chose a suggestion (" + s.kind + ")");
    Token alive = token();

    if (s.kind == "keep") {
        keepText(TextGuard::strip(VelmorAgentActs::withOrigin(s)).text,
                 [this, alive, id](std::string line, std::optional<std::string>, bool kept) {
                     if (alive.expired()) return;
                     // A keep that did not land can be tried again.
                     setSuggestionState(id, {kept ? SS::Done : SS::Failed, line});
                     m_deps.reloadToday();
                 });
    } else if (s.kind == "remind") {
        // The time is parsed again at the moment of the yes, so a relative time counts from the
        // acceptance. A suggestion for "in 10 minutes" accepted half an hour later is still ten
        // minutes ahead.
        auto when = s.whenParsed(now());
        if (!when) return setSuggestionState(id, {SS::Failed, "Velmor cannot read that time."});
        const std::string words = s.typed
                                      ? VelmorSuggestion::question(s.text, when->said) +
                                            "\n\n(Yes, in the chat. You wrote \u201c" + *s.typed + "\u201d.)"
                                      : VelmorAgentActs::withOrigin(s);
        remindVerb(
            s.text, *when, words,
            [this, alive, id, s, said = when->said](std::optional<std::string> name,
                                                    std::optional<std::string> why) {
                if (alive.expired()) return;
                if (name) {
                    // The whole suggestion becomes a Reminder card under the same id, and
                    // undoReminder then works on it as on a reminder set at once.
                    m_deps.notes->change(id, [&](N::Kind& k) { k = N::Reminder{*name, s.text, said, {}}; });
                } else {
                    setSuggestionState(id, {SS::Failed, "Not set: " + VelmorAgentActs::withStop(
                                                                          why.value_or("it did not work"))});
                }
            });
    } else if (s.kind == "replace") {
        // mark() dereferences old, newer and folderData without checks of its own, so this test
        // has to come before the call.
        if (!s.old || !s.newer || !(m_deps.folderData && m_deps.folderData()))
            return setSuggestionState(id, {SS::Failed, "Velmor cannot find those notes."});
        mark(s, false, [this, alive, id](SS state) {
            if (!alive.expired()) setSuggestionState(id, state);
        });
    } else if (s.kind == "readback") {
        // Only reports that still wait are filed. The suggestion may be old, so its stored paths
        // are matched against the current list, and if the person has read them all back meanwhile
        // the card simply ends as Done.
        std::vector<WaitingReadBack> targets;
        for (const auto& w : m_deps.waitingReadBacks()) {
            if (std::find(s.found.begin(), s.found.end(), w.path) != s.found.end()) targets.push_back(w);
        }
        if (targets.empty())
            return setSuggestionState(id,
                                      {SS::Done, "You already read back those reports; nothing more to do."});
        m_deps.fileReadBacks(targets, s.text, [this, alive, id](std::string line, bool ok) {
            if (alive.expired()) return;
            setSuggestionState(id, {ok ? SS::Done : SS::Failed, line});
            m_deps.reloadToday();
        });
    } else if (s.kind == "forget") {
        // Collects the stored ids that are still among today's entries. Lines removed since the
        // suggestion was made are skipped, and the count in the final message covers only those
        // sent to be forgotten.
        std::vector<VelmorEntry> lines;
        if (const auto* today = m_deps.todayEntries()) {
            for (const auto& e : *today) {
                if (std::find(s.found.begin(), s.found.end(), e.id) != s.found.end()) lines.push_back(e);
            }
        }
        if (lines.empty()) return setSuggestionState(id, {SS::Done, "Those lines are already gone."});
        const auto count = lines.size();
        m_deps.forgetAgent(lines, [this, alive, id, count](bool answered) {
            if (alive.expired()) return;
            if (answered)
                setSuggestionState(
                    id, {SS::Done, "Forgotten: " + std::to_string(count) + " line" + (count == 1 ? "" : "s") +
                                       " from today's chat. Your AI's own history may still keep them."});
            else
                setSuggestionState(id,
                                   {SS::Failed, "Not forgotten: Velmor's helper did not answer. Try again."});
        });
    } else {
        setSuggestionState(id, {SS::Failed, "Velmor does not know that kind of act."});
    }
}

// Takes back a replaced mark. It works only from Marked, the state mark() gives after the helper
// confirmed the change. A successful undo ends in Done, which acceptSuggestion does not accept.
void VelmorThreadActs::unmarkSuggestion(const std::string& id) {
    N* note = m_deps.notes->find(id);
    if (!note) return;
    auto card = note->as<N::Suggestion>();
    if (!card || card->state.c != SS::Marked) return;
    const VelmorSuggestion s = card->suggestion;
    if (!s.old || !s.newer || !(m_deps.folderData && m_deps.folderData()))
        return setSuggestionState(id, {SS::Failed, "Velmor cannot find those notes."});
    Token alive = token();
    mark(s, true, [this, alive, id](SS state) {
        if (!alive.expired()) setSuggestionState(id, state);
    });
}

// Asks the helper to mark the old note as replaced by the newer one, or to take that mark back.
// The caller must have checked s.old, s.newer and folderData. then may run before this returns,
// when the link is not paired, or later with the helper's answer; the callback uses no this, so
// the token check is left to the caller's then.
void VelmorThreadActs::mark(const VelmorSuggestion& s, bool undo, std::function<void(SS)> then) {
    static const char* kFailed = "Velmor could not change the mark. Try again.";
    if (!m_deps.link || m_deps.link->state() != HelperLinkState::Kind::Paired)
        return then({SS::Failed, kFailed});
    ChatReplacedWire wire{m_deps.folderData().value_or(""), *s.old, *s.newer, std::nullopt};
    // undo stays unset for an ordinary mark and is only ever sent as true.
    if (undo) wire.undo = true;
    m_deps.link->chatReplaced(wire, [s, undo, then](bool ok) {
        if (!ok) return then({SS::Failed, kFailed});
        if (undo) return then({SS::Done, "The mark is taken back; your AI reads " + s.text + " as before."});
        then({SS::Marked, "Marked " + s.text + " as replaced by your newer note. It is not deleted."});
    });
}

// Reminder and project cards.

void VelmorThreadActs::undoReminder(const std::string& id) {
    N* note = m_deps.notes->find(id);
    if (!note) return;
    auto r = note->as<N::Reminder>();
    // A failed undo offers "Try again", so it may start again from there.
    if (!r || (r->state.c != N::ReminderState::Set && r->state.c != N::ReminderState::Failed)) return;
    // The name is copied first because the change below rewrites the card it comes from.
    const std::string name = r->name;
    m_deps.notes->change(id, [](N::Kind& k) {
        std::get<N::Reminder>(k).state = {N::ReminderState::Undoing, ""};
    });
    if (!m_deps.runner->undoReminder) return;
    Token alive = token();
    // The runner answers with a reason for failure, or with nothing when the reminder is gone. By
    // then the note may be of another kind, so get_if is used here where the change above could
    // rely on the type just checked.
    m_deps.runner->undoReminder(name, [this, alive, id](std::optional<std::string> why) {
        if (alive.expired()) return;
        m_deps.notes->change(id, [&](N::Kind& k) {
            if (auto m = std::get_if<N::Reminder>(&k))
                m->state = why ? N::ReminderState{N::ReminderState::Failed, *why}
                               : N::ReminderState{N::ReminderState::Undone, ""};
        });
    });
}

// Sets the reminder a card proposes. Only the card's token goes to the runner, not its text or
// time. Moving to Setting first blocks a second press, which could otherwise set the reminder
// twice.
void VelmorThreadActs::setReminderCard(const std::string& id) {
    N* note = m_deps.notes->find(id);
    if (!note) return;
    auto c = note->as<N::ReminderCard>();
    if (!c || (c->state.c != N::CardState::Asking && c->state.c != N::CardState::Failed)) return;
    const std::string cardToken = c->token;
    m_deps.notes->change(id, [](N::Kind& k) {
        std::get<N::ReminderCard>(k).state = {N::CardState::Setting, "", "", ""};
    });
    m_deps.log("Velmor thread: set a reminder from its card");
    Token alive = token();
    m_deps.runner->run({"reminder-card", cardToken}, std::nullopt, [this, alive, id](ChatRunner::Answer a) {
        if (alive.expired()) return;
        auto reply = a.lastObject();
        // The name may come under "added" or, failing that, "name". Without either the card counts
        // as failed even on exit 0, since undoing needs the name.
        auto name = actTextOf(reply, "added");
        if (!name) name = actTextOf(reply, "name");
        N::CardState state;
        if (a.ending.status == 0 && name) {
            state = {N::CardState::Set, *name, VelmorAsk::clean(actTextOf(reply, "when").value_or("")), ""};
        } else {
            state = {N::CardState::Failed, "", "",
                     a.why().value_or("I couldn't set that reminder. Try again.")};
        }
        m_deps.notes->change(id, [&](N::Kind& k) {
            if (auto card = std::get_if<N::ReminderCard>(&k)) card->state = state;
        });
        // The scheduler is reloaded only after a success, and after the card shows its new state.
        if (state.c == N::CardState::Set && m_deps.schedulerReload) m_deps.schedulerReload();
    });
}

// Undoes a reminder that was set from its card by turning the card into an ordinary Reminder under
// the same id and handing it to undoReminder, so progress, failure and retry are handled in one
// place.
void VelmorThreadActs::undoReminderCard(const std::string& id) {
    N* note = m_deps.notes->find(id);
    if (!note) return;
    auto c = note->as<N::ReminderCard>();
    if (!c || c->state.c != N::CardState::Set) return;
    // Built before the change, which replaces the card these fields are read from. The empty state
    // must stay one that undoReminder accepts, or the call below would return without undoing
    // anything.
    const N::Reminder reminder{c->state.name, c->text, c->state.when, {}};
    m_deps.notes->change(id, [&](N::Kind& k) { k = reminder; });
    undoReminder(id);
}

// Starts work or makes a plan from a project card. Busy is accepted besides Asking and Failed, so
// a project that was refused can be pressed again, for example with whenFree set.
void VelmorThreadActs::actProject(const std::string& id, bool whenFree) {
    N* note = m_deps.notes->find(id);
    if (!note) return;
    auto p = note->as<N::Project>();
    if (!p || (p->state.c != N::ProjectState::Asking && p->state.c != N::ProjectState::Busy &&
               p->state.c != N::ProjectState::Failed)) {
        return;
    }
    // The card and its anchor are copied because the answer may come when this note is no longer
    // among the loaded ones, and projectAnswered needs both to place a new card and word the
    // result.
    const auto card = p->card;
    const auto after = note->after;
    m_deps.notes->change(id, [](N::Kind& k) {
        std::get<N::Project>(k).state = {N::ProjectState::Working, ""};
    });
    m_deps.log(std::string("Velmor thread: ") + (card.kind == "make-plan" ? "make a plan" : "start work") +
               " from its card" + (whenFree ? " when free" : ""));
    std::vector<std::string> args = {"act", card.token};
    if (whenFree) args.push_back("--when-free");
    Token alive = token();
    m_deps.runner->run(args, std::nullopt, [this, alive, id, card, after](ChatRunner::Answer a) {
        if (alive.expired()) return;
        // Answered after a switch to another folder: the card it brings goes beside its project's.
        if (!m_deps.notes->find(id) &&
            m_deps.notes->inAwayFolderOf(id, [&] { projectAnswered(id, card, after, a); }))
            return;
        // Reached when the card is still loaded, and also when inAwayFolderOf returns false.
        projectAnswered(id, card, after, a);
    });
}

// Turns the runner's answer into the project card's final state. A card in the reply is added
// first, at the same anchor as the project's.
void VelmorThreadActs::projectAnswered(const std::string& id, const N::ProjectCard& card,
                                       const std::optional<std::string>& after, const ChatRunner::Answer& a) {
    auto reply = a.lastObject();
    N::ProjectState state;
    if (a.ending.status == 0 && reply) {
        if (reply->contains("card")) m_deps.notes->addCard((*reply)["card"], *reply, after);
        // A refusal arrives with exit status 0, so it is told apart by "refused": true together
        // with a line to show. It leaves the card Busy, not Failed, and the person can press
        // again.
        auto refused = reply->find("refused");
        auto line = actTextOf(reply, "line");
        if (refused != reply->end() && refused->is_boolean() && refused->get<bool>() && line) {
            state = {N::ProjectState::Busy, VelmorAsk::clean(*line)};
        } else {
            state = {N::ProjectState::Done,
                     line.value_or(card.kind == "make-plan" ? "Plan made." : "Started.")};
        }
    } else {
        state = {N::ProjectState::Failed, a.why().value_or("It stopped. Try again.")};
    }
    m_deps.notes->change(id, [&](N::Kind& k) {
        if (auto pr = std::get_if<N::Project>(&k)) pr->state = state;
    });
}

// Read-backs and orders.

void VelmorThreadActs::agentReadBack(const ChatActRecord& act, bool own, const std::string& words,
                                     const std::optional<std::string>& after) {
    const auto waiting = m_deps.waitingReadBacks();
    if (waiting.empty()) {
        std::vector<ActWords::WaitingItem> filed;
        // With nothing waiting, the words are matched against the numbers already filed, only to
        // word the reply; nothing is filed here. A filed report has no path at hand, so its number
        // stands in both fields.
        for (const auto& n : m_deps.filedNumbers ? m_deps.filedNumbers() : std::vector<std::string>{})
            filed.push_back({n, n});
        auto targets = ActWords::readbackTargets(words, act.reports, filed);
        std::string line = "Nothing waits for your read-back now.";
        if (own && targets && !targets->empty())
            line = VelmorAgentActs::readBackLine(words, {}, *targets, {});
        m_deps.notes->add(N::Line{line}, after);
        return;
    }
    std::vector<ActWords::WaitingItem> offered;
    // The path is the identity: the targets are compared by path below, while the number is what
    // people and the AI call the report.
    for (const auto& w : waiting) offered.push_back({w.number, w.path});
    // What a suggestion files if accepted when the act is not in the person's own words. Own words
    // replace it, and they stay in the suggestion even when no target could be made out from them.
    std::string toFile = "accepted";
    if (own) {
        toFile = ActWords::readbackWords(offered.front(), words);
        auto targets = ActWords::readbackTargets(words, act.reports, offered);
        if (targets && !targets->empty()) {
            std::vector<WaitingReadBack> chosen;
            for (const auto& w : waiting) {
                if (std::find(targets->begin(), targets->end(), w.path) != targets->end())
                    chosen.push_back(w);
            }
            const auto id = m_deps.notes->add(N::Line{"Recording your read-back\u2026"}, after);
            Token alive = token();
            m_deps.fileReadBacks(chosen, toFile, [this, alive, id](std::string line, bool) {
                if (alive.expired()) return;
                m_deps.notes->change(id, [&](N::Kind& k) { k = N::Line{line}; });
                m_deps.reloadToday();
            });
            return;
        }
    }
    // The reports the AI named, as a set of tokens compared with each waiting number in its
    // normalized form. If the tokens are 3 and 9 and only 3 waits, just 3 is offered.
    std::set<std::string> tokens;
    if (act.reports) {
        for (auto& t : ActWords::tokens(*act.reports)) tokens.insert(t);
    }
    std::vector<WaitingReadBack> chosen;
    for (const auto& w : waiting) {
        if (tokens.count(ActWords::phraseNormalized(w.number))) chosen.push_back(w);
    }
    if (chosen.empty()) {
        // Nothing matched. If the AI named particular reports, guessing others would be wrong, so
        // the person is told and nothing is offered. If it named none, or just "all", every
        // waiting report is offered. A non-empty token set also means act.reports has a value, so
        // reading it below is valid.
        if (!tokens.empty() && !(tokens.size() == 1 && tokens.count("all"))) {
            m_deps.notes->add(
                N::Line{"Your AI named reports that do not wait for your read-back (" +
                        VelmorAgentActs::shorten(*act.reports, 40) + "). Nothing was recorded."},
                after);
            return;
        }
        chosen = waiting;
    }
    VelmorSuggestion s;
    s.kind = "readback";
    s.text = toFile;
    s.origin = act.origin;
    // Paths go into found because acceptSuggestion checks them against the reports still waiting;
    // the numbers with their projects are only for showing.
    for (const auto& c : chosen) {
        s.found.push_back(c.path);
        s.preview.push_back(c.number + " (" + c.project + ")");
    }
    m_deps.notes->add(N::Suggestion{s, {}}, after);
}

// Keeps the order a card shows, from Asking or after a failure. Keeping is set before the runner
// is called, so a second press does not send the token twice.
void VelmorThreadActs::keepOrder(const std::string& id) {
    N* note = m_deps.notes->find(id);
    if (!note) return;
    auto order = note->as<N::Order>();
    if (!order || (order->state.c != N::OrderState::Asking && order->state.c != N::OrderState::Failed))
        return;
    const std::string orderToken = order->token;
    m_deps.notes->change(id, [](N::Kind& k) { std::get<N::Order>(k).state = {N::OrderState::Keeping, ""}; });
    m_deps.log("Velmor thread: keep an order");
    Token alive = token();
    m_deps.runner->run({"orders", "keep", orderToken}, std::nullopt, [this, alive, id](ChatRunner::Answer a) {
        if (alive.expired()) return;
        // An answer without a reason counts as kept; any reason makes the card Failed, from where
        // it can be tried again.
        auto why = a.why();
        m_deps.notes->change(id, [&](N::Kind& k) {
            if (auto o = std::get_if<N::Order>(&k))
                o->state =
                    why ? N::OrderState{N::OrderState::Failed, *why} : N::OrderState{N::OrderState::Kept, ""};
        });
    });
}

}  // namespace velmor
