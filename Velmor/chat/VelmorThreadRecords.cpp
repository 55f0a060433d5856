// What the thread changes in the person's records through the runner and the helper: report
// read-backs, forgetting lines, captures and their filing.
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

constexpr std::size_t kMaxReportsBytes = 8u << 20;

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

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

std::size_t wordCount(const std::string& s) {
    std::size_t n = 0;
    bool in = false;
    for (unsigned char c : s) {
        const bool space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        if (!space && !in) ++n;
        in = !space;
    }
    return n;
}

}  // namespace

// Reports.

void VelmorThread::loadReports() {
    auto clear = [this] {
        m_reportQueue.clear();
        m_needsDirector.clear();
        m_report.reset();
        emit changed();
    };
    std::optional<std::string> root = m_deps.summaryRoot ? m_deps.summaryRoot() : std::nullopt;
    if (!root && m_deps.folderData) root = m_deps.folderData();
    if (!root) return clear();
    auto bytes = readFileLimited(*root + "/.summary/reports.json", kMaxReportsBytes);
    if (!bytes) return clear();
    auto j = nlohmann::json::parse(*bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("reports") || !j["reports"].is_array())
        return clear();
    for (const auto& r : j["reports"]) {
        if (!r.is_object()) return clear();
    }
    auto titleOf = [](const nlohmann::json& r) {
        std::string t = VelmorAsk::clean(textOf(r, "title").value_or(""));
        if (t.empty()) t = "Report " + textOf(r, "number").value_or("");
        return t;
    };
    auto mtimeOf = [](const nlohmann::json& r) -> std::optional<double> {
        auto it = r.find("mtime");
        if (it == r.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    std::vector<const nlohmann::json*> open;
    for (const auto& r : j["reports"]) {
        if (textOf(r, "state") == "open") open.push_back(&r);
    }
    std::stable_sort(open.begin(), open.end(), [&](const nlohmann::json* a, const nlohmann::json* b) {
        return mtimeOf(*a).value_or(0) > mtimeOf(*b).value_or(0);
    });
    m_reportQueue.clear();
    for (const auto* r : open) {
        auto path = textOf(*r, "path");
        if (!path) continue;
        const auto title = titleOf(*r);
        m_reportQueue.push_back({*path, title});
        if (m_deps.timelineAdd) {
            auto mtime = mtimeOf(*r);
            const auto at = mtime ? std::chrono::system_clock::time_point(
                                        std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                            std::chrono::duration<double>(*mtime)))
                                  : now();
            m_deps.timelineAdd("report", title, "report-" + *path, at);
        }
    }
    m_needsDirector.clear();
    for (const auto& r : j["reports"]) {
        auto path = textOf(r, "path");
        if (path && textOf(r, "state") == "needs-director") m_needsDirector.push_back({*path, titleOf(r)});
    }
    if (m_reportQueue.empty()) {
        m_report.reset();
    } else if (!(m_report && m_report->path == m_reportQueue.front().first &&
                 m_report->status == VelmorReportCard::Status::Sending)) {
        nextReport();
        return;
    }
    emit changed();
}

void VelmorThread::nextReport() {
    if (m_reportQueue.empty()) {
        m_report.reset();
        emit changed();
        return;
    }
    VelmorReportCard card;
    card.path = m_reportQueue.front().first;
    card.title = m_reportQueue.front().second;
    m_report = card;
    emit changed();
    if (!m_deps.runner.report) return;
    Token alive = token();
    const std::string path = card.path;
    m_deps.runner.report(path, [this, alive, path](ChatRunner::Reply<VelmorVerbs::ReportText> reply) {
        if (alive.expired() || !m_report || m_report->path != path) return;
        if (!reply.value) {
            m_report->status = VelmorReportCard::Status::Failed;
            m_report->failure = reply.why.value_or("The report could not be read.");
        } else if (reply.value->state == "open") {
            m_report->text = reply.value->text;
            m_report->token = reply.value->token;
            m_report->wordsNeeded = reply.value->wordsNeeded;
            m_report->status = VelmorReportCard::Status::Ready;
        } else {
            m_reportQueue.erase(m_reportQueue.begin());
            nextReport();
            return;
        }
        emit changed();
    });
}

void VelmorThread::readBack(const std::string& raw) {
    if (!m_report || m_report->status != VelmorReportCard::Status::Ready) return;
    const std::string words = trimmed(raw);
    if (words.empty()) return;
    if (words == "accepted" && m_report->wordsNeeded != 1) return;
    m_report->status = VelmorReportCard::Status::Sending;
    m_report->error.reset();
    emit changed();
    const std::string path = m_report->path;
    Token alive = token();
    m_deps.runner.run({"reports", "readback", m_report->token}, words,
                      [this, alive, path](ChatRunner::Answer a) {
                          if (alive.expired() || !m_report || m_report->path != path) return;
                          auto reply = a.lastObject();
                          if (a.ending.status == 0 && reply && flagTrue(*reply, "saved")) {
                              log("Velmor thread: a read-back saved");
                              std::erase_if(m_reportQueue, [&](const auto& q) { return q.first == path; });
                              m_report.reset();
                              reloadToday();
                              nextReport();
                              return;
                          }
                          m_report->status = VelmorReportCard::Status::Ready;
                          m_report->error = a.why().value_or("The runner did not confirm it.");
                          emit changed();
                      });
}

bool VelmorThread::copyLine(const VelmorNeededReport& report) {
    // The line is pasted into another Claude Code session: a path that could carry a second line
    // or hidden instructions is refused, and the path stands in quotes.
    for (unsigned char c : report.path) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    if (VelmorAsk::clean(report.path) != report.path || report.path.find('"') != std::string::npos)
        return false;
    if (m_deps.copyText)
        m_deps.copyText("Read report \"" + report.path +
                        "\" and its read-back, update docs/standing.md, stop.");
    return true;
}

// Forgetting.

void VelmorThread::dropAnchoredTo(const std::set<std::string>& ids) {
    std::vector<N> kept;
    for (auto& n : m_notes) {
        if (!(n.after && ids.count(*n.after))) kept.push_back(std::move(n));
    }
    setNotes(std::move(kept));
}

void VelmorThread::reloadLineDay(const std::string& day) {
    if (day == m_todayKey)
        reloadToday();
    else
        reloadDay(day);
}

void VelmorThread::forget(const VelmorEntry& entry) {
    if (entry.lane == "agent") return forgetAgent({entry}, {});
    if (entry.token.empty() || m_forgetting.count(entry.id)) return;
    m_forgetting.insert(entry.id);
    log("Velmor thread: forget a line");
    if (m_live && ((m_live->userMsg && *m_live->userMsg == entry.id) ||
                   (m_live->replyMsg && *m_live->replyMsg == entry.id) ||
                   (entry.replyTo && m_live->userMsg && *entry.replyTo == *m_live->userMsg))) {
        setLive(std::nullopt);
        if (m_running) stop();
    }
    std::string day = m_todayKey;
    for (const auto& d : m_days) {
        if (std::any_of(d.entries.begin(), d.entries.end(),
                        [&](const VelmorEntry& e) { return e.id == entry.id; })) {
            day = d.id;
            break;
        }
    }
    emit changed();
    if (!m_deps.runner.forget) return;
    Token alive = token();
    const std::string id = entry.id;
    m_deps.runner.forget(entry.token, [this, alive, id, day](std::optional<std::string> why) {
        if (alive.expired()) return;
        if (why) {
            addNote(N::Line{"Could not forget that line: " + *why}, std::nullopt);
        } else {
            // Cards after the line go only once the line is gone.
            dropAnchoredTo({id});
        }
        reloadLineDay(day);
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
    std::string day = m_todayKey;
    if (!given.empty()) {
        for (const auto& d : m_days) {
            if (std::any_of(d.entries.begin(), d.entries.end(),
                            [&](const VelmorEntry& e) { return e.id == given.front().id; })) {
                day = d.id;
                break;
            }
        }
    }
    const std::vector<VelmorEntry>* dayLines = nullptr;
    for (const auto& d : m_days) {
        if (d.id == day) dayLines = &d.entries;
    }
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
    if (m_live && std::any_of(lineIDs.begin(), lineIDs.end(), [&](const std::string& id) {
            return m_live->userMsg == id || m_live->replyMsg == id;
        })) {
        setLive(std::nullopt);
        if (m_running && m_agentTurn) stop();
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
                                        addNote(
                                            N::Line{"Could not forget that: Velmor's helper did not answer. "
                                                    "Try again."},
                                            std::nullopt);
                                } else {
                                    dropAnchoredTo(lineIDs);
                                }
                                reloadLineDay(day);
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
                                        addNote(N::Line{reply->line}, std::nullopt);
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
            reloadToday();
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
    if (findNote(cardID)) {
        changeNote(cardID, [&](N::Kind& k) { k = fresh; });
    } else {
        ++m_noteCount;
        m_notes.push_back(N{cardID, msg, fresh, std::nullopt});
        saveNotes();
        emit changed();
    }
    clearTimers(cardID);
    const auto run = ++m_filingRuns[cardID];
    Token alive = token();
    auto slow = m_deps.clock->callAfter(kSlowFilingSeconds, [this, alive, cardID] {
        if (alive.expired()) return;
        changeNote(cardID, [](N::Kind& k) {
            if (auto f = std::get_if<N::Filing>(&k); f && f->stage == N::Stage::Filing)
                f->stage = N::Stage::Slow;
        });
    });
    auto giveUp = m_deps.clock->callAfter(kGiveUpFilingSeconds, [this, alive, cardID] {
        if (alive.expired()) return;
        // The run gives up its claim: a retry may start, and the late answer is ignored.
        ++m_filingRuns[cardID];
        changeNote(cardID, [](N::Kind& k) {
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
    changeNote(cardID, [&](N::Kind& k) { k = f; });
    log(std::string("Velmor thread: filing ") + stageName(f.stage));
    reloadToday();
}

void VelmorThread::retryFile(const std::string& id) {
    const N* note = findNote(id);
    if (!note) return;
    auto f = note->as<N::Filing>();
    if (!f || f->stage != N::Stage::NotFiled || f->inFlight) return;
    file(f->msg);
}

// Read-backs.

std::vector<VelmorThread::WaitingReadBack> VelmorThread::waitingReadBacks() const {
    std::vector<WaitingReadBack> out;
    if (!m_deps.visibleNeeds) return out;
    for (const auto& need : m_deps.visibleNeeds()) {
        if (need.source != "report" && need.source != "project-report") continue;
        if (!need.target) continue;
        auto number = VelmorAgentActs::reportNumber(*need.target);
        if (!number) continue;
        out.push_back({*number, *need.target, need.key, need.project.value_or("yours")});
    }
    return out;
}

void VelmorThread::recordFiled(const std::string& key, const std::optional<std::string>& number) {
    if (m_deps.fileReadBack) m_deps.fileReadBack(key, number);
}

void VelmorThread::fileReadBacks(const std::vector<WaitingReadBack>& items, const std::string& words,
                                 std::function<void(std::string, bool)> done) {
    log("Velmor read-back: filing " + std::to_string(items.size()) + " from your words");
    struct Run {
        std::vector<WaitingReadBack> items;
        std::string words;
        std::size_t next = 0;
        std::vector<std::string> filed, before, failed;
        std::function<void(std::string, bool)> done;
    };
    auto run = std::make_shared<Run>(Run{items, words, 0, {}, {}, {}, std::move(done)});
    Token alive = token();
    auto step = std::make_shared<std::function<void()>>();
    *step = [this, alive, run, step] {
        if (run->next >= run->items.size()) {
            const auto line = VelmorAgentActs::readBackLine(run->words, run->filed, run->before, run->failed);
            const bool allRead = run->failed.empty();
            auto finish = std::move(run->done);
            // Ends the self-reference, and with it this closure: nothing it holds is read after.
            *step = nullptr;
            return finish(line, allRead);
        }
        const auto item = run->items[run->next++];
        if (alive.expired() || !m_deps.runner.report) {
            run->failed.push_back(item.number + " (it could not be read)");
            return (*step)();
        }
        // The summary names a report by its place in the data folder; the runner lists it by its
        // full path.
        std::string path = item.path;
        if (!path.empty() && path.front() != '/') {
            auto root = m_deps.summaryRoot ? m_deps.summaryRoot() : std::nullopt;
            if (!root && m_deps.folderData) root = m_deps.folderData();
            if (root) path = *root + "/" + path;
        }
        m_deps.runner.report(
            path, [this, alive, run, step, item](ChatRunner::Reply<VelmorVerbs::ReportText> r) {
                if (!r.value) {
                    run->failed.push_back(item.number + " (" + r.why.value_or("it could not be read") + ")");
                    return (*step)();
                }
                if (r.value->state != "open") {
                    run->before.push_back(item.number);
                    if (!alive.expired()) recordFiled(item.key, item.number);
                    return (*step)();
                }
                if (std::int64_t(wordCount(run->words)) < r.value->wordsNeeded) {
                    run->failed.push_back(item.number + " wants your own words, at least " +
                                          std::to_string(r.value->wordsNeeded));
                    return (*step)();
                }
                m_deps.runner.run(
                    {"reports", "readback", r.value->token}, run->words,
                    [this, alive, run, step, item](ChatRunner::Answer a) {
                        auto reply = a.lastObject();
                        if (a.ending.status == 0 && reply && flagTrue(*reply, "saved")) {
                            run->filed.push_back(item.number);
                            if (!alive.expired()) recordFiled(item.key, item.number);
                        } else {
                            run->failed.push_back(item.number + " (" +
                                                  a.why().value_or("the runner did not confirm it") + ")");
                        }
                        (*step)();
                    });
            });
    };
    (*step)();
}

void VelmorThread::agentReadBack(const ChatActRecord& act, bool own, const std::string& words,
                                 const std::optional<std::string>& after) {
    const auto waiting = waitingReadBacks();
    if (waiting.empty()) {
        std::vector<ActWords::WaitingItem> filed;
        for (const auto& n : m_deps.filedNumbers ? m_deps.filedNumbers() : std::vector<std::string>{})
            filed.push_back({n, n});
        auto targets = ActWords::readbackTargets(words, act.reports, filed);
        std::string line = "Nothing waits for your read-back now.";
        if (own && targets && !targets->empty())
            line = VelmorAgentActs::readBackLine(words, {}, *targets, {});
        addNote(N::Line{line}, after);
        return;
    }
    std::vector<ActWords::WaitingItem> offered;
    for (const auto& w : waiting) offered.push_back({w.number, w.path});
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
            const auto id = addNote(N::Line{"Recording your read-back\u2026"}, after);
            Token alive = token();
            fileReadBacks(chosen, toFile, [this, alive, id](std::string line, bool) {
                if (alive.expired()) return;
                changeNote(id, [&](N::Kind& k) { k = N::Line{line}; });
                reloadToday();
            });
            return;
        }
    }
    std::set<std::string> tokens;
    if (act.reports) {
        for (auto& t : ActWords::tokens(*act.reports)) tokens.insert(t);
    }
    std::vector<WaitingReadBack> chosen;
    for (const auto& w : waiting) {
        if (tokens.count(ActWords::phraseNormalized(w.number))) chosen.push_back(w);
    }
    if (chosen.empty()) {
        if (!tokens.empty() && !(tokens.size() == 1 && tokens.count("all"))) {
            addNote(N::Line{"Your AI named reports that do not wait for your read-back (" +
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
    for (const auto& c : chosen) {
        s.found.push_back(c.path);
        s.preview.push_back(c.number + " (" + c.project + ")");
    }
    addNote(N::Suggestion{s, {}}, after);
}

}  // namespace velmor
