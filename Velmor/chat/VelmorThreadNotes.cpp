/*
 * Holds the cards of the shown folder and saves them after a change. Cards of a folder left behind
 * wait in m_away, so a late answer can still reach them: change looks there when the shown folder
 * lacks the id. New cards go in through add, and addCard turns the agent's JSON into a known kind
 * or plain words. m_notes and m_folder must belong together whenever save runs, as the store is
 * given both.
 */
#include "Velmor/chat/VelmorThreadNotes.h"

#include <QUuid>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "Velmor/chat/VelmorAsk.h"
#include "Velmor/chat/VelmorThreadCards.h"

namespace velmor {

using N = VelmorNote;

VelmorThreadNotes::VelmorThreadNotes(Deps deps) : m_deps(std::move(deps)) {}

void VelmorThreadNotes::tell() {
    if (!m_quiet) m_deps.changed();
}

void VelmorThreadNotes::save() {
    if (m_deps.store) m_deps.store->save(m_notes, m_folder);
}

void VelmorThreadNotes::set(std::vector<VelmorNote> notes) {
    m_notes = std::move(notes);
    save();
    tell();
}

void VelmorThreadNotes::openFolder(const std::optional<std::string>& path, bool firstLoad,
                                   const std::string& cutoffKey) {
    // Answers still on their way for the folder left land with its cards.
    if (m_folder && path != m_folder) m_away[*m_folder] = m_notes;
    // Replaced after the cards were put away under the old folder's name. They were copied, not
    // moved, since a first load still takes cards from m_notes below.
    m_folder = path;
    auto loaded = m_deps.store ? m_deps.store->load(path, cutoffKey) : std::vector<VelmorNote>{};
    if (auto away = path ? m_away.find(*path) : m_away.end(); away != m_away.end()) {
        // The file keeps a card in flight as a fresh question; this run still waits on it.
        for (auto& l : loaded) {
            // The file decides which cards exist and in what order; the kept copy replaces a card
            // where the ids match.
            for (auto& n : away->second) {
                if (n.id == l.id) {
                    l = std::move(n);
                    break;
                }
            }
        }
        m_away.erase(away);
    }
    if (firstLoad) {
        // Cards made before the first load go behind the loaded ones, and an id found in the file
        // is not added twice.
        for (auto& n : m_notes) {
            if (std::none_of(loaded.begin(), loaded.end(), [&](const VelmorNote& l) { return l.id == n.id; }))
                loaded.push_back(std::move(n));
        }
    }
    // add counts on from here: after three loaded cards the next made id begins "note-4-". A
    // number can come up again once cards were removed, so the random part keeps ids apart.
    m_count = static_cast<std::int64_t>(loaded.size());
    set(std::move(loaded));
}

N* VelmorThreadNotes::find(const std::string& id) {
    for (auto& n : m_notes) {
        if (n.id == id) return &n;
    }
    return nullptr;
}

// Runs work as if the card's folder were the shown one: cards and folder name are swapped in
// together, so find and save act on the right folder, then swapped back. False means no left
// folder has the card and work did not run. Work must not open a folder, as that changes m_away
// during the loop.
bool VelmorThreadNotes::inAwayFolderOf(const std::string& id, const std::function<void()>& work) {
    for (auto& [folder, notes] : m_away) {
        if (std::none_of(notes.begin(), notes.end(), [&](const N& n) { return n.id == id; })) continue;
        // The shown folder's cards do not change, so nobody hears of this.
        const bool wasQuiet = std::exchange(m_quiet, true);
        std::swap(m_notes, notes);
        std::optional<std::string> shown = std::exchange(m_folder, folder);
        work();
        m_folder = std::move(shown);
        std::swap(m_notes, notes);
        m_quiet = wasQuiet;
        return true;
    }
    return false;
}

std::string VelmorThreadNotes::add(N::Kind kind, std::optional<std::string> after,
                                   std::optional<std::string> id, std::optional<std::string> title) {
    ++m_count;
    if (!id) {
        const auto uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        id = "note-" + std::to_string(m_count) + "-" + uuid.substr(0, 6);
    }
    const bool manual = std::holds_alternative<N::Manual>(kind);
    m_notes.push_back(N{*id, after, std::move(kind), std::move(title)});
    save();
    // Called once the card is in m_notes, so the listener can already anchor it by its id.
    if (!after && !manual && m_deps.loose) m_deps.loose(*id);
    tell();
    return *id;
}

void VelmorThreadNotes::change(const std::string& id, const std::function<void(N::Kind&)>& change) {
    N* note = find(id);
    if (!note) {
        // The second call finds the card because its folder is swapped in by then. For an id found
        // nowhere, nothing runs.
        inAwayFolderOf(id, [&] { this->change(id, change); });
        return;
    }
    change(note->kind);
    save();
    tell();
}

void VelmorThreadNotes::dismiss(const std::string& id) {
    std::erase_if(m_notes, [&](const N& n) { return n.id == id; });
    save();
    tell();
}

std::optional<std::string> VelmorThreadNotes::takeRetry(const std::string& id) {
    const N* note = find(id);
    if (!note) return std::nullopt;
    auto notice = note->as<N::Notice>();
    if (!notice || !notice->retry) return std::nullopt;
    // Copied out first, as notice points into the card erased next. With the card gone, a second
    // take of the same id gives nothing.
    std::string retry = *notice->retry;
    std::erase_if(m_notes, [&](const N& n) { return n.id == id; });
    save();
    return retry;
}

void VelmorThreadNotes::dropManual() {
    std::erase_if(m_notes, [](const N& n) { return n.as<N::Manual>() != nullptr; });
    save();
    tell();
}

bool VelmorThreadNotes::hasManual() const {
    return std::any_of(m_notes.begin(), m_notes.end(),
                       [](const N& n) { return n.as<N::Manual>() != nullptr; });
}

// Manual cards without an anchor count too, though add does not report them as loose.
bool VelmorThreadNotes::anyLoose() const {
    return std::any_of(m_notes.begin(), m_notes.end(), [](const N& n) { return !n.after; });
}

// The state is tested inside the callback, so the test also covers a card in a left folder. An
// order already past asking keeps its state.
void VelmorThreadNotes::foldOrder(const std::string& id) {
    change(id, [](N::Kind& k) {
        if (auto o = std::get_if<N::Order>(&k); o && o->state.c == N::OrderState::Asking)
            o->state = {N::OrderState::Folded, ""};
    });
}

void VelmorThreadNotes::foldReminderCard(const std::string& id) {
    change(id, [](N::Kind& k) {
        if (auto c = std::get_if<N::ReminderCard>(&k); c && c->state.c == N::CardState::Asking)
            c->state = {N::CardState::Folded, "", "", ""};
    });
}

void VelmorThreadNotes::foldSuggestion(const std::string& id) {
    change(id, [](N::Kind& k) {
        if (auto s = std::get_if<N::Suggestion>(&k); s && s->state.c == N::SuggestionState::Asking)
            s->state = {N::SuggestionState::Folded, ""};
    });
}

// Unlike the other folds, this one also closes a card that is busy.
void VelmorThreadNotes::foldProject(const std::string& id) {
    change(id, [](N::Kind& k) {
        auto p = std::get_if<N::Project>(&k);
        if (p && (p->state.c == N::ProjectState::Asking || p->state.c == N::ProjectState::Busy))
            p->state = {N::ProjectState::Folded, ""};
    });
}

void VelmorThreadNotes::addCard(const nlohmann::json& card, const nlohmann::json& answer,
                                const std::optional<std::string>& after) {
    // A card given as an object carries its own fields. Given as a bare string it is just the
    // kind, and the fields are read from the answer.
    const nlohmann::json& src = card.is_object() ? card : answer;
    auto text = [&](const nlohmann::json& o, const char* key) -> std::optional<std::string> {
        if (!o.is_object()) return std::nullopt;
        auto it = o.find(key);
        if (it == o.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    std::string kind;
    if (card.is_string())
        kind = card.get<std::string>();
    else if (auto c = text(src, "card"))
        kind = *c;
    else if (auto k = text(src, "kind"))
        kind = *k;
    const auto cardText = text(src, "text");
    auto cardToken = text(src, "token");
    // An empty token counts as none, so a kind that needs one falls through to plain words at the
    // end.
    if (cardToken && cardToken->empty()) cardToken.reset();
    const nlohmann::json spec = src.is_object() && src.contains("spec") && src["spec"].is_object()
                                    ? src["spec"]
                                    : nlohmann::json::object();
    const auto line = text(src, "line");

    // The same card can arrive more than once. An order is a repeat when its token matches, or
    // when its anchor and text do even under a new token; a project goes by token alone.
    if (cardToken) {
        for (const auto& n : m_notes) {
            const bool sameAnchorText = n.after == after && cardText;
            if (auto o = n.as<N::Order>()) {
                if (o->token == *cardToken || (sameAnchorText && o->text == *cardText)) return;
            } else if (auto r = n.as<N::ReminderCard>()) {
                if (r->token == *cardToken || (sameAnchorText && r->text == *cardText)) return;
            } else if (auto p = n.as<N::Project>()) {
                if (p->card.token == *cardToken) return;
            }
        }
    }

    if (kind == "order" && cardToken && cardText) {
        add(N::Order{*cardText, *cardToken, {}}, after);
        return;
    }
    if (kind == "order-refused" && line) {
        add(N::OrderRefused{VelmorAsk::clean(*line)}, after);
        return;
    }
    if (kind == "reminder" && cardToken) {
        // The time comes from "when", else from "at": the text "Water plants" with at "9:00" shows
        // as "Water plants, at 9:00".
        std::string base = cardText ? *cardText : text(spec, "text").value_or("");
        std::optional<std::string> time = text(spec, "when");
        if (!time) {
            if (auto at = text(spec, "at")) time = "at " + *at;
        }
        std::string shown = VelmorAsk::clean(base);
        if (time && !time->empty()) shown += ", " + VelmorAsk::clean(*time);
        add(N::ReminderCard{shown, *cardToken, {}}, after);
        return;
    }
    if ((kind == "make-plan" || kind == "start-work") && cardToken) {
        N::ProjectCard p;
        p.kind = kind;
        p.project = VelmorAsk::clean(text(src, "project").value_or(""));
        if (line)
            p.line = VelmorAsk::clean(*line);
        else if (kind == "make-plan")
            p.line = "Make a plan for this in " + p.project + "?";
        else
            p.line = "Here is the plan for " + p.project + ".";
        p.token = *cardToken;
        p.text = cardText.value_or("");
        add(N::Project{p, {}}, after);
        return;
    }
    if (kind == "plan-existing" && line) {
        add(N::Notice{"project_plan_exists", VelmorAsk::clean(*line), "Open the plan.", std::nullopt}, after);
        return;
    }
    std::string words = "Velmor has something here for you to look at.";
    // Reached by unknown kinds and by known ones lacking a needed field. The first non-empty one
    // of line, text and the spec's text is shown.
    for (auto candidate : {line, cardText, text(spec, "text")}) {
        if (candidate && !candidate->empty()) {
            words = VelmorAsk::clean(*candidate);
            break;
        }
    }
    // These cards keep no token, so anchor and words tell a repeat. Checking before the log keeps
    // a repeat out of it.
    for (const auto& n : m_notes) {
        if (auto u = n.as<N::UnknownCard>(); u && n.after == after && u->text == words) return;
    }
    m_deps.log("Velmor thread: a card of kind " + (kind.empty() ? std::string("(none)") : kind) +
               " shown as its words only");
    add(N::UnknownCard{words}, after);
}

void VelmorThreadNotes::anchor(const std::vector<std::string>& ids, const std::string& anchor) {
    if (ids.empty()) return;
    const std::set<std::string> set(ids.begin(), ids.end());
    for (auto& n : m_notes) {
        // A card that already has an anchor keeps it, so a repeated call cannot move it.
        if (set.count(n.id) && !n.after) n.after = anchor;
    }
    save();
    tell();
}

void VelmorThreadNotes::dropAnchoredTo(const std::set<std::string>& ids) {
    std::vector<N> kept;
    for (auto& n : m_notes) {
        // Loose cards stay, having no anchor to match.
        if (!(n.after && ids.count(*n.after))) kept.push_back(std::move(n));
    }
    set(std::move(kept));
}

}  // namespace velmor
