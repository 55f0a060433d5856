// What the thread changes in the person's records through the runner and the helper: forgetting
// lines, captures and their filing, and the read-backs the AI proposes.
#include "Velmor/chat/VelmorThread.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Velmor/chat/ChatHelperLink.h"
#include "Velmor/chat/VelmorAgentActs.h"
#include "Velmor/chat/VelmorAsk.h"
#include "Velmor/chat/VelmorDayKeys.h"
#include "shared/files/PrivateFiles.h"
#include "shared/text/ActWords.h"
#include "shared/text/ReadBack.h"

namespace velmor {

using N = VelmorNote;

namespace {

std::optional<std::string> textOf(const nlohmann::json& o, const char* key) {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool flagTrue(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Forgetting.

void VelmorThread::forget(const VelmorEntry& entry) {
    if (entry.lane == "agent") return forgetAgent({entry}, {});
    if (entry.token.empty() || m_forgetting.count(entry.id)) return;
    m_forgetting.insert(entry.id);
    log("Velmor thread: forget a line");
    if (const auto& live = m_turn->live();
        live &&
        ((live->userMsg && *live->userMsg == entry.id) || (live->replyMsg && *live->replyMsg == entry.id) ||
         (entry.replyTo && live->userMsg && *entry.replyTo == *live->userMsg))) {
        m_turn->dropLive();
    }
    const std::string day = m_days->dayOf(entry.id);
    emit changed();
    if (!m_deps.runner.forget) return;
    Token alive = token();
    const std::string id = entry.id;
    m_deps.runner.forget(entry.token, [this, alive, id, day](std::optional<std::string> why) {
        if (alive.expired()) return;
        if (why) {
            m_notes->add(N::Line{"Could not forget that line: " + *why}, std::nullopt);
        } else {
            // Cards after the line go only once the line is gone.
            m_notes->dropAnchoredTo({id});
        }
        m_days->reloadLineDay(day);
        Token later = token();
        m_deps.clock->callAfter(kForgetMarkSeconds, [this, later, id] {
            if (later.expired()) return;
            m_forgetting.erase(id);
            emit changed();
        });
        if (why) {
            m_forgetting.erase(id);
            emit changed();
        }
    });
}

void VelmorThread::forgetAgent(const std::vector<VelmorEntry>& given, std::function<void(bool)> done) {
    const std::string day = given.empty() ? m_days->todayKey() : m_days->dayOf(given.front().id);
    const std::vector<VelmorEntry>* dayLines = m_days->entriesOf(day);
    std::vector<VelmorEntry> targets;
    for (const auto& g : given) {
        if (g.agentLine && !m_forgetting.count(g.id)) targets.push_back(g);
    }
    if (dayLines) {
        for (const auto& g : given) {
            if (g.who != "user") continue;
            for (const auto& l : *dayLines) {
                if (l.replyTo == g.id && l.agentLine) targets.push_back(l);
            }
        }
    }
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
    if (const auto& live = m_turn->live();
        live && std::any_of(lineIDs.begin(), lineIDs.end(), [&](const std::string& id) {
            return live->userMsg == id || live->replyMsg == id;
        })) {
        m_turn->dropLive();
    }
    log("Velmor thread: forget " + std::to_string(agentIDs.size()) + " line(s) of the new chat");
    emit changed();
    if (!m_deps.link) return;
    Token alive = token();
    m_deps.link->chatForget("chat-" + day, std::vector<std::string>(agentIDs.begin(), agentIDs.end()),
                            [this, alive, done, lineIDs, day](std::optional<ChatForgotWire> reply) {
                                if (alive.expired()) return;
                                if (!reply) {
                                    if (!done)
                                        m_notes->add(
                                            N::Line{"Could not forget that: Velmor's helper did not answer. "
                                                    "Try again."},
                                            std::nullopt);
                                } else {
                                    m_notes->dropAnchoredTo(lineIDs);
                                }
                                m_days->reloadLineDay(day);
                                Token later = token();
                                m_deps.clock->callAfter(kForgetMarkSeconds, [this, later, lineIDs] {
                                    if (later.expired()) return;
                                    for (const auto& id : lineIDs) m_forgetting.erase(id);
                                    emit changed();
                                });
                                if (reply) {
                                    if (done)
                                        done(true);
                                    else
                                        m_notes->add(N::Line{reply->line}, std::nullopt);
                                } else {
                                    for (const auto& id : lineIDs) m_forgetting.erase(id);
                                    emit changed();
                                    if (done) done(false);
                                }
                            });
}

// Capture and filing.

void VelmorThread::capture(const std::string& text, std::optional<std::string> hint,
                           std::function<void(CaptureResult)> done) {
    std::vector<std::string> args = {"capture"};
    if (hint) {
        args.push_back("--hint");
        args.push_back(*hint);
    }
    Token alive = token();
    m_deps.runner.run(args, text, [this, alive, done](ChatRunner::Answer a) {
        auto reply = a.lastObject();
        if (!reply || !reply->contains("saved"))
            return done({CaptureCase::Failed, a.why().value_or("It could not be saved."), ""});
        auto msg = textOf(*reply, "msg");
        if (a.ending.status == 0 && flagTrue(*reply, "saved") && msg) {
            const std::string line = VelmorAsk::clean(textOf(*reply, "line").value_or("Saved"));
            log("Velmor thread: saved a capture");
            done({CaptureCase::Saved, line, *msg});
            if (alive.expired()) return;
            m_days->reloadToday();
            file(*msg);
            return;
        }
        done({CaptureCase::Failed,
              VelmorAsk::clean(textOf(*reply, "error").value_or("It could not be saved.")), ""});
    });
}

void VelmorThread::clearTimers(const std::string& cardID) {
    auto it = m_timers.find(cardID);
    if (it == m_timers.end()) return;
    for (auto t : it->second) m_deps.clock->cancel(t);
    m_timers.erase(it);
}

void VelmorThread::file(const std::string& msg) {
    const std::string cardID = "filing-" + msg;
    N::Filing fresh;
    fresh.msg = msg;
    fresh.inFlight = true;
    if (m_notes->find(cardID)) {
        m_notes->change(cardID, [&](N::Kind& k) { k = fresh; });
    } else {
        m_notes->add(fresh, msg, cardID);
    }
    clearTimers(cardID);
    const auto run = ++m_filingRuns[cardID];
    Token alive = token();
    auto slow = m_deps.clock->callAfter(kSlowFilingSeconds, [this, alive, cardID] {
        if (alive.expired()) return;
        m_notes->change(cardID, [](N::Kind& k) {
            if (auto f = std::get_if<N::Filing>(&k); f && f->stage == N::Stage::Filing)
                f->stage = N::Stage::Slow;
        });
    });
    auto giveUp = m_deps.clock->callAfter(kGiveUpFilingSeconds, [this, alive, cardID] {
        if (alive.expired()) return;
        // The run gives up its claim: a retry may start, and the late answer is ignored.
        ++m_filingRuns[cardID];
        m_notes->change(cardID, [](N::Kind& k) {
            auto f = std::get_if<N::Filing>(&k);
            if (f && (f->stage == N::Stage::Filing || f->stage == N::Stage::Slow)) {
                f->stage = N::Stage::NotFiled;
                f->inFlight = false;
            }
        });
    });
    m_timers[cardID] = {slow, giveUp};
    m_deps.runner.run({"file", msg}, std::nullopt, [this, alive, cardID, msg, run](ChatRunner::Answer a) {
        if (alive.expired() || m_filingRuns[cardID] != run) return;
        std::optional<nlohmann::json> reply = a.lastObject();
        if (!reply) {
            if (auto why = a.why()) reply = nlohmann::json{{"error", *why}};
        }
        filed(cardID, msg, reply);
    });
}

void VelmorThread::filed(const std::string& cardID, const std::string& msg,
                         std::optional<nlohmann::json> reply) {
    clearTimers(cardID);
    N::Filing f;
    f.msg = msg;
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
    if (!reply) {
        f.stage = N::Stage::NotFiled;
    } else if (auto error = textOf(*reply, "error")) {
        f.stage = N::Stage::NotFiled;
        f.error = VelmorAsk::clean(*error);
    } else if (flagTrue(*reply, "filed")) {
        f.stage = N::Stage::Filed;
        f.homes = cleanedList(*reply, "homes");
        f.line = VelmorAsk::clean(textOf(*reply, "where").value_or(""));
        f.flagged = flagTrue(*reply, "flagged");
        f.left = cleanedList(*reply, "left");
    } else if (flagTrue(*reply, "answered")) {
        f.stage = N::Stage::Answered;
    } else if (flagTrue(*reply, "changed")) {
        f.stage = N::Stage::Changed;
        f.recorded = textOf(*reply, "recorded").value_or("");
        f.noteNow = textOf(*reply, "note");
    } else {
        f.stage = N::Stage::NotFiled;
    }
    m_notes->change(cardID, [&](N::Kind& k) { k = f; });
    log(std::string("Velmor thread: filing ") + stageName(f.stage));
    m_days->reloadToday();
}

void VelmorThread::retryFile(const std::string& id) {
    const N* note = m_notes->find(id);
    if (!note) return;
    auto f = note->as<N::Filing>();
    if (!f || f->stage != N::Stage::NotFiled || f->inFlight) return;
    file(f->msg);
}

// Read-backs.

}  // namespace velmor
