#include "Velmor/chat/VelmorThread.h"

#include <QSettings>
#include <QSignalBlocker>
#include <QUuid>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/chat/ChatShots.h"
#include "Velmor/chat/VelmorAsk.h"
#include "Velmor/chat/VelmorDayKeys.h"
#include "Velmor/chat/VelmorThreadCards.h"
#include "Velmor/core/AppLog.h"

namespace velmor {

using N = VelmorNote;

VelmorThread::VelmorThread(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {
    if (!m_deps.now) m_deps.now = [] { return std::chrono::system_clock::now(); };
    m_reply = std::make_unique<VelmorThreadLive>(VelmorThreadLive::Deps{
        .clock = m_deps.clock,
        .now = m_deps.now,
        .changed = [this] { emit changed(); },
    });
    m_reports = std::make_unique<VelmorThreadReports>(VelmorThreadReports::Deps{
        .runner = &m_deps.runner,
        .summaryRoot = m_deps.summaryRoot,
        .folderData = m_deps.folderData,
        .visibleNeeds = m_deps.visibleNeeds,
        .fileReadBack = m_deps.fileReadBack,
        .timelineAdd = m_deps.timelineAdd,
        .copyText = m_deps.copyText,
        .reloadToday = [this] { reloadToday(); },
        .changed = [this] { emit changed(); },
        .log = [this](const std::string& line) { log(line); },
        .now = m_deps.now,
    });
}

VelmorThread::~VelmorThread() {
    *m_alive = false;
    for (auto& [id, tickets] : m_timers) {
        for (auto t : tickets) m_deps.clock->cancel(t);
    }
    endShots();
}

void VelmorThread::log(const std::string& line) const {
    if (m_deps.log)
        m_deps.log(line);
    else
        appendAppLog(line);
}

bool VelmorThread::available() const {
    if (!m_deps.runner.takes) return false;
    for (auto verb : {"record", "orders", "file"}) {
        if (!m_deps.runner.takes(verb)) return false;
    }
    return m_deps.folderTop && m_deps.folderTop().has_value();
}

std::string VelmorThread::todayNow() const {
    return VelmorDayKeys::dayKey(now());
}

void VelmorThread::appear() {
    if (!available()) return;
    const auto path = m_deps.folderTop();
    if (m_phase == Phase::Idle || path != m_folderPath || m_todayKey != todayNow()) {
        reloadAll();
    } else if (m_phase != Phase::Loading) {
        // A load on its way brings today's lines as they are now.
        reloadToday();
    }
    loadReports();
    if (m_deps.manualCheck) m_deps.manualCheck();
    noteManualChange();
}

void VelmorThread::noteManualChange() {
    Token alive = token();
    auto watcher = [this, alive] {
        if (alive.expired()) return;
        auto manual = m_deps.manual ? m_deps.manual() : std::nullopt;
        if (!manual || manual->same) {
            std::erase_if(m_notes, [](const N& n) { return n.as<N::Manual>() != nullptr; });
            saveNotes();
            emit changed();
            return;
        }
        std::optional<std::string> noted;
        if (m_deps.settings && m_deps.settings->contains(kManualNotedKey))
            noted = m_deps.settings->value(kManualNotedKey).toString().toStdString();
        if (noted == manual->now) return;
        for (const auto& n : m_notes) {
            if (n.as<N::Manual>()) return;
        }
        if (m_deps.settings)
            m_deps.settings->setValue(kManualNotedKey, QString::fromStdString(manual->now.value_or("")));
        addNote(N::Manual{}, std::nullopt, std::string("manual"));
    };
    if (m_deps.setManualHook) m_deps.setManualHook(watcher);
    watcher();
}

// Notes.

void VelmorThread::saveNotes() {
    if (m_deps.cards) m_deps.cards->save(m_notes, m_folderPath);
}

void VelmorThread::setNotes(std::vector<VelmorNote> notes) {
    m_notes = std::move(notes);
    saveNotes();
    emit changed();
}

N* VelmorThread::findNote(const std::string& id) {
    for (auto& n : m_notes) {
        if (n.id == id) return &n;
    }
    return nullptr;
}

bool VelmorThread::inAwayFolderOf(const std::string& id, const std::function<void()>& work) {
    for (auto& [folder, notes] : m_awayNotes) {
        if (std::none_of(notes.begin(), notes.end(), [&](const N& n) { return n.id == id; })) continue;
        // The shown folder's notes do not change, so nobody hears of this.
        QSignalBlocker quiet(this);
        std::swap(m_notes, notes);
        std::optional<std::string> shown = std::exchange(m_folderPath, folder);
        work();
        m_folderPath = std::move(shown);
        std::swap(m_notes, notes);
        return true;
    }
    return false;
}

std::string VelmorThread::addNote(N::Kind kind, std::optional<std::string> after,
                                  std::optional<std::string> id, std::optional<std::string> title) {
    ++m_noteCount;
    if (!id) {
        const auto uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
        id = "note-" + std::to_string(m_noteCount) + "-" + uuid.substr(0, 6);
    }
    const bool manual = std::holds_alternative<N::Manual>(kind);
    m_notes.push_back(N{*id, after, std::move(kind), std::move(title)});
    saveNotes();
    if (!after && m_agentTurn && !manual) m_turnNotes.push_back(*id);
    emit changed();
    return *id;
}

void VelmorThread::changeNote(const std::string& id, const std::function<void(N::Kind&)>& change) {
    N* note = findNote(id);
    if (!note) {
        inAwayFolderOf(id, [&] { changeNote(id, change); });
        return;
    }
    change(note->kind);
    saveNotes();
    emit changed();
}

void VelmorThread::dismiss(const std::string& id) {
    std::erase_if(m_notes, [&](const N& n) { return n.id == id; });
    saveNotes();
    emit changed();
}

void VelmorThread::foldOrder(const std::string& id) {
    changeNote(id, [](N::Kind& k) {
        if (auto o = std::get_if<N::Order>(&k); o && o->state.c == N::OrderState::Asking)
            o->state = {N::OrderState::Folded, ""};
    });
}

void VelmorThread::foldReminderCard(const std::string& id) {
    changeNote(id, [](N::Kind& k) {
        if (auto c = std::get_if<N::ReminderCard>(&k); c && c->state.c == N::CardState::Asking)
            c->state = {N::CardState::Folded, "", "", ""};
    });
}

void VelmorThread::foldSuggestion(const std::string& id) {
    changeNote(id, [](N::Kind& k) {
        if (auto s = std::get_if<N::Suggestion>(&k); s && s->state.c == N::SuggestionState::Asking)
            s->state = {N::SuggestionState::Folded, ""};
    });
}

void VelmorThread::foldProject(const std::string& id) {
    changeNote(id, [](N::Kind& k) {
        auto p = std::get_if<N::Project>(&k);
        if (p && (p->state.c == N::ProjectState::Asking || p->state.c == N::ProjectState::Busy))
            p->state = {N::ProjectState::Folded, ""};
    });
}

void VelmorThread::keepOrder(const std::string& id) {
    N* note = findNote(id);
    if (!note) return;
    auto order = note->as<N::Order>();
    if (!order || (order->state.c != N::OrderState::Asking && order->state.c != N::OrderState::Failed))
        return;
    const std::string orderToken = order->token;
    changeNote(id, [](N::Kind& k) { std::get<N::Order>(k).state = {N::OrderState::Keeping, ""}; });
    log("Velmor thread: keep an order");
    Token alive = token();
    m_deps.runner.run({"orders", "keep", orderToken}, std::nullopt, [this, alive, id](ChatRunner::Answer a) {
        if (alive.expired()) return;
        auto why = a.why();
        changeNote(id, [&](N::Kind& k) {
            if (auto o = std::get_if<N::Order>(&k))
                o->state =
                    why ? N::OrderState{N::OrderState::Failed, *why} : N::OrderState{N::OrderState::Kept, ""};
        });
    });
}

void VelmorThread::addCard(const nlohmann::json& card, const nlohmann::json& answer,
                           const std::optional<std::string>& after) {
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
    if (cardToken && cardToken->empty()) cardToken.reset();
    const nlohmann::json spec = src.is_object() && src.contains("spec") && src["spec"].is_object()
                                    ? src["spec"]
                                    : nlohmann::json::object();
    const auto line = text(src, "line");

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
        addNote(N::Order{*cardText, *cardToken, {}}, after);
        return;
    }
    if (kind == "order-refused" && line) {
        addNote(N::OrderRefused{VelmorAsk::clean(*line)}, after);
        return;
    }
    if (kind == "reminder" && cardToken) {
        std::string base = cardText ? *cardText : text(spec, "text").value_or("");
        std::optional<std::string> time = text(spec, "when");
        if (!time) {
            if (auto at = text(spec, "at")) time = "at " + *at;
        }
        std::string shown = VelmorAsk::clean(base);
        if (time && !time->empty()) shown += ", " + VelmorAsk::clean(*time);
        addNote(N::ReminderCard{shown, *cardToken, {}}, after);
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
        addNote(N::Project{p, {}}, after);
        return;
    }
    if (kind == "plan-existing" && line) {
        addNote(N::Notice{"project_plan_exists", VelmorAsk::clean(*line), "Open the plan.", std::nullopt},
                after);
        return;
    }
    std::string words = "Velmor has something here for you to look at.";
    for (auto candidate : {line, cardText, text(spec, "text")}) {
        if (candidate && !candidate->empty()) {
            words = VelmorAsk::clean(*candidate);
            break;
        }
    }
    for (const auto& n : m_notes) {
        if (auto u = n.as<N::UnknownCard>(); u && n.after == after && u->text == words) return;
    }
    log("Velmor thread: a card of kind " + (kind.empty() ? std::string("(none)") : kind) +
        " shown as its words only");
    addNote(N::UnknownCard{words}, after);
}

}  // namespace velmor
