/*
 * Carries out changes to the person's records and shows in the thread how they went. Forgetting
 * marks the lines at once, asks the runner or the helper, then reloads the day and lifts the
 * marks. A saved capture goes straight on to filing, whose card is moved along by two timers and
 * the runner's answer. Filing runs are numbered per card, so an answer from a run that gave up
 * changes nothing.
 */
#include "Velmor/chat/VelmorThreadRecords.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "Velmor/chat/ChatHelperLink.h"
#include "Velmor/chat/VelmorAsk.h"
#include "Velmor/chat/VelmorThreadDays.h"
#include "Velmor/chat/VelmorThreadNotes.h"

namespace velmor {

using N = VelmorNote;

namespace {

// A value that is not a string reads like a missing key, so the caller's default applies and
// nothing throws.
std::optional<std::string> recordText(const nlohmann::json& o, const char* key) {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// Only a JSON true counts; the string "true" or the number 1 reads as false.
bool recordFlag(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

VelmorThreadRecords::VelmorThreadRecords(Deps deps) : m_deps(std::move(deps)) {}

// m_timers lists the filing timers alone. Those that lift forgetting marks are not cancelled here;
// their token has expired by the time they fire, so they do nothing.
VelmorThreadRecords::~VelmorThreadRecords() {
    *m_alive = false;
    for (auto& [id, tickets] : m_timers) {
        for (auto t : tickets) m_deps.clock->cancel(t);
    }
}

// Forgetting.

void VelmorThreadRecords::forget(const VelmorEntry& entry) {
    if (entry.lane == "agent") return forgetAgent({entry}, {});
    if (entry.token.empty() || m_forgetting.count(entry.id)) return;
    m_forgetting.insert(entry.id);
    m_deps.log("Velmor thread: forget a line");
    // The turn's live rows go too when the line is its user message, its reply, or another answer
    // to that message; otherwise they would go on showing it.
    if (const auto& live = m_deps.live();
        live &&
        ((live->userMsg && *live->userMsg == entry.id) || (live->replyMsg && *live->replyMsg == entry.id) ||
         (entry.replyTo && live->userMsg && *entry.replyTo == *live->userMsg))) {
        m_deps.dropLive();
    }
    const std::string day = m_deps.days->dayOf(entry.id);
    m_deps.changed();
    if (!m_deps.runner->forget) return;
    Token alive = token();
    const std::string id = entry.id;
    m_deps.runner->forget(entry.token, [this, alive, id, day](std::optional<std::string> why) {
        if (alive.expired()) return;
        if (why) {
            m_deps.notes->add(N::Line{"Could not forget that line: " + *why}, std::nullopt);
        } else {
            // Cards after the line go only once the line is gone.
            m_deps.notes->dropAnchoredTo({id});
        }
        m_deps.days->reloadLineDay(day);
        Token later = token();
        // The mark outlives a successful answer by 1.5 seconds, so the line stays in forgetting()
        // while the day is read again. A failure lifts it at once, below.
        m_deps.clock->callAfter(kForgetMarkSeconds, [this, later, id] {
            if (later.expired()) return;
            m_forgetting.erase(id);
            m_deps.changed();
        });
        if (why) {
            m_forgetting.erase(id);
            m_deps.changed();
        }
    });
}

// The day comes from the first line alone, and both the search for answers and the helper's chat
// name use it, so lines passed together must share one day.
void VelmorThreadRecords::forgetAgent(const std::vector<VelmorEntry>& given, std::function<void(bool)> done) {
    const std::string day = given.empty() ? m_deps.days->todayKey() : m_deps.days->dayOf(given.front().id);
    const std::vector<VelmorEntry>* dayLines = m_deps.days->entriesOf(day);
    std::vector<VelmorEntry> targets;
    for (const auto& g : given) {
        if (g.agentLine && !m_forgetting.count(g.id)) targets.push_back(g);
    }
    // A user line takes its answers with it: given u1, the day's agent lines with replyTo u1 are
    // added. When entriesOf has no lines for the day, only the given ones count.
    if (dayLines) {
        for (const auto& g : given) {
            if (g.who != "user") continue;
            for (const auto& l : *dayLines) {
                if (l.replyTo == g.id && l.agentLine) targets.push_back(l);
            }
        }
    }
    // The helper knows a line by agentLine, the thread by id, hence two sets. A line both given
    // and found as an answer ends up in them once.
    std::set<std::string> agentIDs, lineIDs;
    for (const auto& t : targets) {
        agentIDs.insert(*t.agentLine);
        lineIDs.insert(t.id);
    }
    if (agentIDs.empty()) {
        if (done) done(true);
        return;
    }
    m_forgetting.insert(lineIDs.begin(), lineIDs.end());
    if (const auto& live = m_deps.live();
        live && std::any_of(lineIDs.begin(), lineIDs.end(), [&](const std::string& id) {
            return live->userMsg == id || live->replyMsg == id;
        })) {
        m_deps.dropLive();
    }
    m_deps.log("Velmor thread: forget " + std::to_string(agentIDs.size()) + " line(s) of the new chat");
    m_deps.changed();
    if (!m_deps.link) return;
    Token alive = token();
    m_deps.link->chatForget("chat-" + day, std::vector<std::string>(agentIDs.begin(), agentIDs.end()),
                            [this, alive, done, lineIDs, day](std::optional<ChatForgotWire> reply) {
                                if (alive.expired()) return;
                                if (!reply) {
                                    if (!done)
                                        m_deps.notes->add(
                                            N::Line{"Could not forget that: Velmor's helper did not answer. "
                                                    "Try again."},
                                            std::nullopt);
                                } else {
                                    m_deps.notes->dropAnchoredTo(lineIDs);
                                }
                                m_deps.days->reloadLineDay(day);
                                Token later = token();
                                m_deps.clock->callAfter(kForgetMarkSeconds, [this, later, lineIDs] {
                                    if (later.expired()) return;
                                    for (const auto& id : lineIDs) m_forgetting.erase(id);
                                    m_deps.changed();
                                });
                                // done, when given, is the last call on either path, so nothing of
                                // this object is used after it; it also replaces the outcome
                                // cards.
                                if (reply) {
                                    if (done)
                                        done(true);
                                    else
                                        m_deps.notes->add(N::Line{reply->line}, std::nullopt);
                                } else {
                                    for (const auto& id : lineIDs) m_forgetting.erase(id);
                                    m_deps.changed();
                                    if (done) done(false);
                                }
                            });
}

// Capture and filing.

void VelmorThreadRecords::capture(const std::string& text, std::optional<std::string> hint,
                                  std::function<void(CaptureResult)> done) {
    std::vector<std::string> args = {"capture"};
    if (hint) {
        args.push_back("--hint");
        args.push_back(*hint);
    }
    Token alive = token();
    m_deps.runner->run(args, text, [this, alive, done](ChatRunner::Answer a) {
        auto reply = a.lastObject();
        if (!reply || !reply->contains("saved"))
            return done({CaptureCase::Failed, a.why().value_or("It could not be saved."), ""});
        auto msg = recordText(*reply, "msg");
        // Status 0, saved true and a msg must all be there. Without msg the result is Failed even
        // if saved is true, because filing needs the id.
        if (a.ending.status == 0 && recordFlag(*reply, "saved") && msg) {
            const std::string line = VelmorAsk::clean(recordText(*reply, "line").value_or("Saved"));
            m_deps.log("Velmor thread: saved a capture");
            done({CaptureCase::Saved, line, *msg});
            if (alive.expired()) return;
            m_deps.days->reloadToday();
            // Filing starts after done has heard Saved and reports on its own card, so a filing
            // that fails does not undo the capture.
            file(*msg);
            return;
        }
        done({CaptureCase::Failed,
              VelmorAsk::clean(recordText(*reply, "error").value_or("It could not be saved.")), ""});
    });
}

// A ticket may already have run: the slow timer's stays listed after its 20 seconds, so cancel is
// called on it as well.
void VelmorThreadRecords::clearTimers(const std::string& cardID) {
    auto it = m_timers.find(cardID);
    if (it == m_timers.end()) return;
    for (auto t : it->second) m_deps.clock->cancel(t);
    m_timers.erase(it);
}

// The card's id comes from the message's, m1 giving filing-m1, so a retry finds the same card and
// starts it over in place.
void VelmorThreadRecords::file(const std::string& msg) {
    const std::string cardID = "filing-" + msg;
    N::Filing fresh;
    fresh.msg = msg;
    fresh.inFlight = true;
    if (m_deps.notes->find(cardID)) {
        m_deps.notes->change(cardID, [&](N::Kind& k) { k = fresh; });
    } else {
        m_deps.notes->add(fresh, msg, cardID);
    }
    // Without this the give-up timer of an earlier run could end the new one.
    clearTimers(cardID);
    // Example: the first run takes 1. Giving up raises the count to 2, so its late answer, still
    // holding 1, is dropped, and a retry takes 3.
    const auto run = ++m_filingRuns[cardID];
    Token alive = token();
    auto slow = m_deps.clock->callAfter(kSlowFilingSeconds, [this, alive, cardID] {
        if (alive.expired()) return;
        m_deps.notes->change(cardID, [](N::Kind& k) {
            if (auto f = std::get_if<N::Filing>(&k); f && f->stage == N::Stage::Filing)
                f->stage = N::Stage::Slow;
        });
    });
    auto giveUp = m_deps.clock->callAfter(kGiveUpFilingSeconds, [this, alive, cardID] {
        if (alive.expired()) return;
        // The run gives up its claim: a retry may start, and the late answer is ignored.
        ++m_filingRuns[cardID];
        m_deps.notes->change(cardID, [](N::Kind& k) {
            auto f = std::get_if<N::Filing>(&k);
            // Slow counts too, as the 20 second timer has normally moved the card there by 120.
            // NotFiled with inFlight false is what retryFile asks for.
            if (f && (f->stage == N::Stage::Filing || f->stage == N::Stage::Slow)) {
                f->stage = N::Stage::NotFiled;
                f->inFlight = false;
            }
        });
    });
    m_timers[cardID] = {slow, giveUp};
    m_deps.runner->run({"file", msg}, std::nullopt, [this, alive, cardID, msg, run](ChatRunner::Answer a) {
        if (alive.expired() || m_filingRuns[cardID] != run) return;
        std::optional<nlohmann::json> reply = a.lastObject();
        // A failure without JSON becomes {"error": why}, so filed reads one shape. With no reason
        // either, the card ends as NotFiled without an error text.
        if (!reply) {
            if (auto why = a.why()) reply = nlohmann::json{{"error", *why}};
        }
        filed(cardID, msg, reply);
    });
}

void VelmorThreadRecords::filed(const std::string& cardID, const std::string& msg,
                                std::optional<nlohmann::json> reply) {
    clearTimers(cardID);
    N::Filing f;
    f.msg = msg;
    // One entry that is not a string voids the list: ["Work", 7] gives an empty list, not Work
    // alone.
    auto cleanedList = [](const nlohmann::json& o, const char* key) {
        std::vector<std::string> out;
        auto it = o.find(key);
        if (it == o.end() || !it->is_array()) return out;
        for (const auto& s : *it) {
            if (!s.is_string()) return std::vector<std::string>{};
            out.push_back(VelmorAsk::clean(s.get<std::string>()));
        }
        return out;
    };
    // The order settles mixed answers: an error wins over filed, and filed over answered and
    // changed. An object with none of them ends as NotFiled.
    if (!reply) {
        f.stage = N::Stage::NotFiled;
    } else if (auto error = recordText(*reply, "error")) {
        f.stage = N::Stage::NotFiled;
        f.error = VelmorAsk::clean(*error);
    } else if (recordFlag(*reply, "filed")) {
        f.stage = N::Stage::Filed;
        f.homes = cleanedList(*reply, "homes");
        f.line = VelmorAsk::clean(recordText(*reply, "where").value_or(""));
        f.flagged = recordFlag(*reply, "flagged");
        f.left = cleanedList(*reply, "left");
    } else if (recordFlag(*reply, "answered")) {
        f.stage = N::Stage::Answered;
    } else if (recordFlag(*reply, "changed")) {
        f.stage = N::Stage::Changed;
        f.recorded = recordText(*reply, "recorded").value_or("");
        f.noteNow = recordText(*reply, "note");
    } else {
        f.stage = N::Stage::NotFiled;
    }
    m_deps.notes->change(cardID, [&](N::Kind& k) { k = f; });
    m_deps.log(std::string("Velmor thread: filing ") + stageName(f.stage));
    m_deps.days->reloadToday();
}

void VelmorThreadRecords::retryFile(const std::string& id) {
    const N* note = m_deps.notes->find(id);
    if (!note) return;
    auto f = note->as<N::Filing>();
    // A run under way blocks a retry, so two do not compete for one card.
    if (!f || f->stage != N::Stage::NotFiled || f->inFlight) return;
    file(f->msg);
}

// Read-backs.

}  // namespace velmor
