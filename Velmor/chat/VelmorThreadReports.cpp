/*
 * Keeps the chat's view of the reports and files the person's read-backs through the runner.
 * loadReports rebuilds the queue from reports.json, and nextReport shows its front as the one
 * card, Loading until the runner returns the text. readBack sends the person's words for that card
 * and moves on once they are saved. Answers are matched to the shown card by path, so late ones
 * are dropped. fileReadBacks works apart from the card, taking a list of reports one after another
 * with the same words.
 */
#include "Velmor/chat/VelmorThreadReports.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "Velmor/chat/VelmorAgentActs.h"
#include "Velmor/chat/VelmorAsk.h"
#include "shared/files/PrivateFiles.h"

namespace velmor {

namespace {

constexpr std::size_t kMaxReportsBytes = 8u << 20;

std::optional<std::string> reportText(const nlohmann::json& o, const char* key) {
    if (!o.is_object()) return std::nullopt;
    auto it = o.find(key);
    if (it == o.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool reportFlag(const nlohmann::json& o, const char* key) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() && it->get<bool>();
}

std::string trimmed(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos) return "";
    return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// Counts the places where a word starts, so runs of spaces add nothing: "read  it twice" is 3.
// Only ASCII spaces split words; a non-breaking space does not.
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

VelmorThreadReports::VelmorThreadReports(Deps deps) : m_deps(std::move(deps)) {}

VelmorThreadReports::~VelmorThreadReports() {
    *m_alive = false;
}

std::optional<std::string> VelmorThreadReports::dataRoot() const {
    std::optional<std::string> root = m_deps.summaryRoot ? m_deps.summaryRoot() : std::nullopt;
    if (!root && m_deps.folderData) root = m_deps.folderData();
    return root;
}

void VelmorThreadReports::loadReports() {
    // Any failure below empties the whole view, even a card being sent; its answer then finds no
    // card and is dropped.
    auto clear = [this] {
        m_reportQueue.clear();
        m_needsDirector.clear();
        m_report.reset();
        m_deps.changed();
    };
    const std::optional<std::string> root = dataRoot();
    if (!root) return clear();
    auto bytes = readFileLimited(*root + "/.summary/reports.json", kMaxReportsBytes);
    if (!bytes) return clear();
    auto j = nlohmann::json::parse(*bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object() || !j.contains("reports") || !j["reports"].is_array())
        return clear();
    // One entry that is not an object rejects the file, and this runs before any member changes,
    // so no half-read list is shown.
    for (const auto& r : j["reports"]) {
        if (!r.is_object()) return clear();
    }
    auto titleOf = [](const nlohmann::json& r) {
        std::string t = VelmorAsk::clean(reportText(r, "title").value_or(""));
        if (t.empty()) t = "Report " + reportText(r, "number").value_or("");
        return t;
    };
    // None is kept apart from 0 because the users differ: the sort counts a missing time as 0, the
    // timeline gives the report the present time.
    auto mtimeOf = [](const nlohmann::json& r) -> std::optional<double> {
        auto it = r.find("mtime");
        if (it == r.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    // Points into j, which must stay unchanged until the last use of these.
    std::vector<const nlohmann::json*> open;
    for (const auto& r : j["reports"]) {
        if (reportText(r, "state") == "open") open.push_back(&r);
    }
    // Newest first: times 100, none, 300 come out as 300, 100, none. Equal times keep the file's
    // order.
    std::stable_sort(open.begin(), open.end(), [&](const nlohmann::json* a, const nlohmann::json* b) {
        return mtimeOf(*a).value_or(0) > mtimeOf(*b).value_or(0);
    });
    m_reportQueue.clear();
    for (const auto* r : open) {
        auto path = reportText(*r, "path");
        if (!path) continue;
        const auto title = titleOf(*r);
        m_reportQueue.push_back({*path, title});
        if (m_deps.timelineAdd) {
            auto mtime = mtimeOf(*r);
            const auto at = mtime ? std::chrono::system_clock::time_point(
                                        std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                            std::chrono::duration<double>(*mtime)))
                                  : m_deps.now();
            m_deps.timelineAdd("report", title, "report-" + *path, at);
        }
    }
    m_needsDirector.clear();
    for (const auto& r : j["reports"]) {
        auto path = reportText(r, "path");
        if (path && reportText(r, "state") == "needs-director")
            m_needsDirector.push_back({*path, titleOf(r)});
    }
    // The card stays only when its own read-back is being sent and its report is still in front.
    // Otherwise the front is fetched anew, even one already Ready, and nextReport does the
    // telling.
    if (m_reportQueue.empty()) {
        m_report.reset();
    } else if (!(m_report && m_report->path == m_reportQueue.front().first &&
                 m_report->status == VelmorReportCard::Status::Sending)) {
        nextReport();
        return;
    }
    m_deps.changed();
}

void VelmorThreadReports::nextReport() {
    if (m_reportQueue.empty()) {
        m_report.reset();
        m_deps.changed();
        return;
    }
    VelmorReportCard card;
    card.path = m_reportQueue.front().first;
    card.title = m_reportQueue.front().second;
    m_report = card;
    m_deps.changed();
    if (!m_deps.runner->report) return;
    std::weak_ptr<bool> alive = m_alive;
    const std::string path = card.path;
    m_deps.runner->report(path, [this, alive, path](ChatRunner::Reply<VelmorVerbs::ReportText> reply) {
        if (alive.expired() || !m_report || m_report->path != path) return;
        // A failed report stays in the queue and nothing moves on by itself; the next loadReports
        // asks for it again if it is still in front.
        if (!reply.value) {
            m_report->status = VelmorReportCard::Status::Failed;
            m_report->failure = reply.why.value_or("The report could not be read.");
        } else if (reply.value->state == "open") {
            m_report->text = reply.value->text;
            m_report->token = reply.value->token;
            m_report->wordsNeeded = reply.value->wordsNeeded;
            m_report->status = VelmorReportCard::Status::Ready;
        } else {
            // The runner no longer counts the report as open, though reports.json listed it so.
            // The front is this card's report, so dropping it brings up the next, and each round
            // shortens the queue.
            m_reportQueue.erase(m_reportQueue.begin());
            nextReport();
            return;
        }
        m_deps.changed();
    });
}

void VelmorThreadReports::readBack(const std::string& raw) {
    if (!m_report || m_report->status != VelmorReportCard::Status::Ready) return;
    const std::string words = trimmed(raw);
    if (words.empty()) return;
    // The bare word accepted is enough only for a report that wants one word: with wordsNeeded 1
    // it is sent, with 20 nothing happens.
    if (words == "accepted" && m_report->wordsNeeded != 1) return;
    // Sending, set before the call, makes a second press return at the check above and keeps
    // loadReports from replacing the card while its report is in front.
    m_report->status = VelmorReportCard::Status::Sending;
    m_report->error.reset();
    m_deps.changed();
    const std::string path = m_report->path;
    std::weak_ptr<bool> alive = m_alive;
    m_deps.runner->run({"reports", "readback", m_report->token}, words,
                       [this, alive, path](ChatRunner::Answer a) {
                           if (alive.expired() || !m_report || m_report->path != path) return;
                           auto reply = a.lastObject();
                           if (a.ending.status == 0 && reply && reportFlag(*reply, "saved")) {
                               m_deps.log("Velmor thread: a read-back saved");
                               // By path rather than position, since a load during the sending may
                               // have rebuilt the queue.
                               std::erase_if(m_reportQueue, [&](const auto& q) { return q.first == path; });
                               m_report.reset();
                               m_deps.reloadToday();
                               nextReport();
                               return;
                           }
                           // The card goes back to Ready with its text and token, so the words can
                           // be sent again.
                           m_report->status = VelmorReportCard::Status::Ready;
                           m_report->error = a.why().value_or("The runner did not confirm it.");
                           m_deps.changed();
                       });
}

bool VelmorThreadReports::copyLine(const VelmorNeededReport& report) {
    // The line is pasted into another Claude Code session: a path that could carry a second line
    // or hidden instructions is refused, and the path stands in quotes.
    for (unsigned char c : report.path) {
        if (c < 0x20 || c == 0x7f) return false;
    }
    // A path that VelmorAsk::clean would alter is refused rather than altered, since the changed
    // path could name another file; a quote inside would close the quotes round it early.
    if (VelmorAsk::clean(report.path) != report.path || report.path.find('"') != std::string::npos)
        return false;
    if (m_deps.copyText)
        m_deps.copyText("Read report \"" + report.path +
                        "\" and its read-back, update docs/standing.md, stop.");
    return true;
}

std::vector<VelmorThreadReports::WaitingReadBack> VelmorThreadReports::waitingReadBacks() const {
    std::vector<WaitingReadBack> out;
    if (!m_deps.visibleNeeds) return out;
    for (const auto& need : m_deps.visibleNeeds()) {
        if (need.source != "report" && need.source != "project-report") continue;
        if (!need.target) continue;
        // A need whose target yields no number is left out, since the outcome line names reports
        // by number.
        auto number = VelmorAgentActs::reportNumber(*need.target);
        if (!number) continue;
        out.push_back({*number, *need.target, need.key, need.project.value_or("yours")});
    }
    return out;
}

void VelmorThreadReports::recordFiled(const std::string& key, const std::optional<std::string>& number) {
    if (m_deps.fileReadBack) m_deps.fileReadBack(key, number);
}

// Files the items one at a time: step takes the next one, and each way an item can end calls step
// again, so a failure does not stop the rest. done is called once, at the end; an empty list gets
// it at once with true.
void VelmorThreadReports::fileReadBacks(const std::vector<WaitingReadBack>& items, const std::string& words,
                                        std::function<void(std::string, bool)> done) {
    m_deps.log("Velmor read-back: filing " + std::to_string(items.size()) + " from your words");
    struct Run {
        std::vector<WaitingReadBack> items;
        std::string words;
        std::size_t next = 0;
        std::vector<std::string> filed, before, failed;
        std::function<void(std::string, bool)> done;
    };
    auto run = std::make_shared<Run>(Run{items, words, 0, {}, {}, {}, std::move(done)});
    std::weak_ptr<bool> alive = m_alive;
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
        // Expiry is tested first, so this check does not read m_deps once the object is gone. The
        // item then ends as failed, and done still hears the outcome.
        if (alive.expired() || !m_deps.runner->report) {
            run->failed.push_back(item.number + " (it could not be read)");
            return (*step)();
        }
        // The summary names a report by its place in the data folder; the runner lists it by its
        // full path.
        std::string path = item.path;
        // Example: reports/12.md with root /data becomes /data/reports/12.md. A full path passes
        // as it is, and so does a relative one when there is no root.
        if (!path.empty() && path.front() != '/') {
            if (auto root = dataRoot()) path = *root + "/" + path;
        }
        m_deps.runner->report(
            path, [this, alive, run, step, item](ChatRunner::Reply<VelmorVerbs::ReportText> r) {
                if (!r.value) {
                    run->failed.push_back(item.number + " (" + r.why.value_or("it could not be read") + ")");
                    return (*step)();
                }
                // Already read counts as done: the need is reported through recordFiled just as
                // after a save, and nothing is sent.
                if (r.value->state != "open") {
                    run->before.push_back(item.number);
                    if (!alive.expired()) recordFiled(item.key, item.number);
                    return (*step)();
                }
                // Checked here so that too few words are not sent: 4 words for a report that needs
                // 5 fail, 5 go through. The same words are measured against each report in turn.
                if (std::int64_t(wordCount(run->words)) < r.value->wordsNeeded) {
                    run->failed.push_back(item.number + " wants your own words, at least " +
                                          std::to_string(r.value->wordsNeeded));
                    return (*step)();
                }
                m_deps.runner->run(
                    {"reports", "readback", r.value->token}, run->words,
                    [this, alive, run, step, item](ChatRunner::Answer a) {
                        auto reply = a.lastObject();
                        if (a.ending.status == 0 && reply && reportFlag(*reply, "saved")) {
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

}  // namespace velmor
