/*
 * Turns cards into flat records of texts and back, and keeps them by folder in one JSON file. On
 * the way out, saved() makes a record of a note, save() dumps the list to bytes, remembers them in
 * m_last and queues a job, and the Writer's thread merges that folder's list into the file. On the
 * way in, load() prefers the remembered bytes to the file, and decoded() checks a record's shape
 * before note() rebuilds the card. The main thread and the writer meet at the queue and at the
 * counters under the Writer's lock. saved() and note() mirror each other, so a changed key or
 * state name has to change in both.
 */
#include "Velmor/chat/VelmorThreadCards.h"

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "Velmor/chat/VelmorDayKeys.h"
#include "shared/chat/NoteKind.h"
#include "shared/concurrency/ClosableQueue.h"
#include "shared/files/PrivateFiles.h"

namespace velmor {
namespace {

// 32 << 20 is 33,554,432 bytes, the limit passed when the whole file is read. A file that is there
// but fails that read counts as bad in readFile().
constexpr std::size_t kMaxFileBytes = 32u << 20;

using Record = std::map<std::string, std::string>;

// decoded() drops a record that lacks one of these, so saved() fills them all, with an empty text
// where a kind has no use for one. A key added here would make records already on disk unreadable;
// a new key belongs in kOptional.
const char* const kRequired[] = {"id", "kind", "text", "token", "state", "name", "when", "code", "action"};
const char* const kOptional[] = {"after", "retry", "project", "plan", "title"};

// Gives nothing for a note without an anchor line and for a kind with no branch below, and save()
// then leaves that note out.
std::optional<Record> saved(const VelmorNote& note) {
    if (!note.after) return std::nullopt;
    Record r;
    for (auto k : kRequired) r[k] = "";
    r["id"] = note.id;
    r["after"] = *note.after;
    using N = VelmorNote;
    if (auto o = note.as<N::Order>()) {
        r["kind"] = noteKindName(NoteKind::Order);
        r["text"] = o->text;
        r["token"] = o->token;
        // States other than kept and folded fall through to "asking"; that is how an order caught
        // in flight becomes a question again.
        r["state"] = o->state.c == N::OrderState::Kept     ? "kept"
                     : o->state.c == N::OrderState::Folded ? "folded"
                                                           : "asking";
    } else if (auto o = note.as<N::OrderRefused>()) {
        r["kind"] = noteKindName(NoteKind::OrderRefused);
        r["text"] = o->text;
    } else if (auto m = note.as<N::Reminder>()) {
        r["kind"] = noteKindName(NoteKind::Reminder);
        r["text"] = m->text;
        r["name"] = m->name;
        r["when"] = m->when;
        if (note.title) r["title"] = *note.title;
        r["state"] = m->state.c == N::ReminderState::Undone  ? "undone"
                     : m->state.c == N::ReminderState::Moved ? "moved"
                                                             : "set";
    } else if (auto c = note.as<N::ReminderCard>()) {
        r["kind"] = noteKindName(NoteKind::ReminderCard);
        r["text"] = c->text;
        r["token"] = c->token;
        // Only a set card has a name and a time to keep; in the other states both stay the empty
        // texts filled in above.
        if (c->state.c == N::CardState::Set) {
            r["state"] = "set";
            r["name"] = c->state.name;
            r["when"] = c->state.when;
        } else {
            r["state"] = c->state.c == N::CardState::Folded ? "folded" : "asking";
        }
    } else if (auto n = note.as<N::Notice>()) {
        r["kind"] = noteKindName(NoteKind::Notice);
        r["code"] = n->code;
        r["text"] = n->line;
        r["action"] = n->action;
        if (n->retry) r["retry"] = *n->retry;
    } else if (auto p = note.as<N::Project>()) {
        r["kind"] = noteKindName(NoteKind::Project);
        r["code"] = p->card.kind;
        r["text"] = p->card.line;
        r["token"] = p->card.token;
        r["project"] = p->card.project;
        r["plan"] = p->card.text;
        // The "action" key serves two kinds: a notice keeps its action there, a done project the
        // text of its state. note() reads it back by kind.
        if (p->state.c == N::ProjectState::Done) {
            r["state"] = "done";
            r["action"] = p->state.text;
        } else {
            r["state"] = p->state.c == N::ProjectState::Folded ? "folded" : "asking";
        }
    } else if (auto u = note.as<N::UnknownCard>()) {
        r["kind"] = noteKindName(NoteKind::UnknownCard);
        r["text"] = u->text;
    } else {
        return std::nullopt;
    }
    return r;
}

// Checks the shape, not the meaning: an optional key may be absent but must be a text when
// present, and keys in neither list are ignored. Whether the kind is known is left to note().
std::optional<Record> decoded(const nlohmann::json& j) {
    if (!j.is_object()) return std::nullopt;
    Record r;
    for (auto k : kRequired) {
        auto it = j.find(k);
        if (it == j.end() || !it->is_string()) return std::nullopt;
        r[k] = it->get<std::string>();
    }
    for (auto k : kOptional) {
        auto it = j.find(k);
        if (it == j.end()) continue;
        if (!it->is_string()) return std::nullopt;
        r[k] = it->get<std::string>();
    }
    return r;
}

// Tells an absent key from an empty text, so a notice saved without a retry comes back without
// one.
std::optional<std::string> opt(const Record& r, const char* key) {
    auto it = r.find(key);
    if (it == r.end()) return std::nullopt;
    return it->second;
}

// The record must have passed decoded(): at() throws on a missing key, and only the kRequired ones
// are sure to be there. An unknown kind gives nothing, while an unknown state falls to a default:
// set for a reminder, asking for orders, reminder cards and projects.
std::optional<VelmorNote> note(const Record& r) {
    using N = VelmorNote;
    N n;
    n.id = r.at("id");
    n.after = opt(r, "after");
    n.title = opt(r, "title");
    const auto kind = noteKindFromName(r.at("kind"));
    if (!kind) return std::nullopt;
    const auto& state = r.at("state");
    switch (*kind) {
        case NoteKind::Order: {
            N::OrderState s;
            s.c = state == "kept"     ? N::OrderState::Kept
                  : state == "folded" ? N::OrderState::Folded
                                      : N::OrderState::Asking;
            n.kind = N::Order{r.at("text"), r.at("token"), s};
            break;
        }
        case NoteKind::OrderRefused:
            n.kind = N::OrderRefused{r.at("text")};
            break;
        case NoteKind::Reminder: {
            N::ReminderState s;
            s.c = state == "undone"  ? N::ReminderState::Undone
                  : state == "moved" ? N::ReminderState::Moved
                                     : N::ReminderState::Set;
            n.kind = N::Reminder{r.at("name"), r.at("text"), r.at("when"), s};
            break;
        }
        case NoteKind::ReminderCard: {
            N::CardState s;
            if (state == "set") {
                s.c = N::CardState::Set;
                s.name = r.at("name");
                s.when = r.at("when");
            } else {
                s.c = state == "folded" ? N::CardState::Folded : N::CardState::Asking;
            }
            n.kind = N::ReminderCard{r.at("text"), r.at("token"), s};
            break;
        }
        case NoteKind::Notice:
            n.kind = N::Notice{r.at("code"), r.at("text"), r.at("action"), opt(r, "retry")};
            break;
        case NoteKind::Project: {
            N::ProjectState s;
            if (state == "done") {
                s.c = N::ProjectState::Done;
                s.text = r.at("action");
            } else {
                s.c = state == "folded" ? N::ProjectState::Folded : N::ProjectState::Asking;
            }
            n.kind = N::Project{{r.at("code"), r.at("text"), opt(r, "project").value_or(""), r.at("token"),
                                 opt(r, "plan").value_or("")},
                                s};
            break;
        }
        case NoteKind::UnknownCard:
            n.kind = N::UnknownCard{r.at("text")};
            break;
    }
    return n;
}

// The file as an object, or nothing when it is missing. `bad` is set when it exists but is not a
// JSON object.
std::optional<nlohmann::json> readFile(const std::string& path, bool& bad) {
    bad = false;
    auto bytes = readFileLimited(path, kMaxFileBytes);
    if (!bytes) {
        std::error_code ec;
        // Asks about the link itself, so a symlink whose target is gone counts as existing, and
        // therefore as bad, not as a missing file.
        bad = std::filesystem::exists(std::filesystem::symlink_status(path, ec));
        return std::nullopt;
    }
    // With exceptions turned off, broken JSON comes back as a discarded value instead of a throw.
    auto j = nlohmann::json::parse(*bytes, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        bad = true;
        return std::nullopt;
    }
    return j;
}

}  // namespace

struct VelmorThreadCards::Writer {
    struct Job {
        std::string path, folder, bytes;
    };
    ClosableQueue<Job> queue;
    std::mutex lock;
    std::condition_variable idle;
    // Counts jobs queued or being written, guarded by `lock`. It goes down after the write, not
    // when the job is taken, so drain() cannot return in the middle of one.
    std::size_t pending = 0;
    std::set<std::string> unwritten;  // folders whose last write failed
    std::thread thread;
    AtomicWriteOptions options;

    explicit Writer(std::function<void(const std::string&)> beforeRename) {
        options.beforeRename = std::move(beforeRename);
        // Started in the body, once the members the loop uses are constructed and `options` is
        // filled in.
        thread = std::thread([this] {
            while (auto job = queue.pop()) {
                const bool written = write(*job, options);
                std::lock_guard g(lock);
                if (written)
                    unwritten.erase(job->folder);
                else
                    unwritten.insert(job->folder);
                // A failed write counts as finished too, so drain() does not wait forever on a
                // full disk.
                --pending;
                idle.notify_all();
            }
        });
    }
    // Closing the queue lets the loop end; the join must come before the members the loop uses are
    // destroyed.
    ~Writer() {
        queue.close();
        thread.join();
    }
    // Counts before pushing: otherwise the thread could finish the job first and take 1 from an
    // unsigned count of 0, which wraps around. A job the queue refuses is taken off the count
    // again.
    void push(Job job) {
        {
            std::lock_guard g(lock);
            ++pending;
        }
        if (!queue.push(std::move(job))) {
            std::lock_guard g(lock);
            --pending;
        }
    }
    void drain() {
        std::unique_lock g(lock);
        idle.wait(g, [this] { return pending == 0; });
    }
    bool failed(const std::string& folder) {
        std::lock_guard g(lock);
        return unwritten.count(folder) > 0;
    }

    // False when the file kept what it held before (a full disk, a failed rename).
    static bool write(const Job& job, const AtomicWriteOptions& options) {
        bool bad = false;
        // Nothing with `bad` unset means there is no file yet, so the merge starts from an empty
        // object.
        auto object = readFile(job.path, bad).value_or(nlohmann::json::object());
        if (bad) {
            // Whatever the file held stays readable beside the new one.
            std::error_code ec;
            // Replaces a ".bad" file left from an earlier time. If the move fails, the write is
            // given up and the file stays as it was.
            std::filesystem::rename(job.path, job.path + ".bad", ec);
            if (ec) return false;
        }
        object[job.folder] = nlohmann::json::parse(job.bytes, nullptr, false);
        std::error_code ec;
        std::filesystem::create_directories(parentDir(job.path), ec);
        return writeFileAtomic(job.path, object.dump(), options).isOk();
    }
};

VelmorThreadCards::VelmorThreadCards(std::string supportDir,
                                     std::function<void(const std::string& tempPath)> beforeRename)
    : m_supportDir(std::move(supportDir)), m_writer(std::make_unique<Writer>(std::move(beforeRename))) {}

// Defaulted here and not in the header because unique_ptr needs the complete Writer to destroy it.
VelmorThreadCards::~VelmorThreadCards() = default;

std::string VelmorThreadCards::path() const {
    return m_supportDir + "/" + kFileName;
}

void VelmorThreadCards::flush() const {
    m_writer->drain();
}

// An empty list is still written, as an empty array, so the removal of a folder's last card
// reaches the file too.
void VelmorThreadCards::save(const std::vector<VelmorNote>& notes, const std::optional<std::string>& folder) {
    if (!folder) return;
    std::vector<Record> records;
    for (const auto& n : notes) {
        if (auto r = saved(n)) records.push_back(std::move(*r));
    }
    // Drops from the front: of 305 records the first 5 go and the last 300 stay.
    if (records.size() > kMaxCards) records.erase(records.begin(), records.end() - kMaxCards);
    nlohmann::json array = nlohmann::json::array();
    for (const auto& r : records) array.push_back(r);
    // Records and JSON objects both keep their keys sorted, so the same cards give the same bytes
    // and can be compared as text below.
    auto bytes = array.dump();
    auto it = m_last.find(*folder);
    // The same cards are written again only when their last write failed.
    if (it != m_last.end() && it->second == bytes && !m_writer->failed(*folder)) return;
    // Set before the write has landed, so load() sees these cards at once; should the write fail,
    // failed() lets the same bytes through on a later save.
    m_last[*folder] = bytes;
    m_writer->push({path(), *folder, std::move(bytes)});
}

std::vector<VelmorNote> VelmorThreadCards::load(const std::optional<std::string>& folder,
                                                const std::string& cutoffKey) const {
    if (!folder) return {};
    nlohmann::json array;
    if (auto it = m_last.find(*folder); it != m_last.end()) {
        array = nlohmann::json::parse(it->second, nullptr, false);
    } else {
        // A bad file reads as no cards and is left in place here; moving it aside is up to the
        // next write.
        bool bad = false;
        auto object = readFile(path(), bad);
        if (!object) return {};
        auto entry = object->find(*folder);
        if (entry == object->end()) return {};
        array = *entry;
    }
    if (!array.is_array()) return {};
    std::vector<VelmorNote> out;
    for (const auto& j : array) {
        auto r = decoded(j);
        if (!r) continue;
        if (auto after = opt(*r, "after")) {
            // The comparison is strict, so a card of the cutoff day itself stays, as does one
            // whose anchor yields no day.
            if (auto day = VelmorDayKeys::dayOf(*after); day && *day < cutoffKey) continue;
        }
        if (auto n = note(*r)) out.push_back(std::move(*n));
    }
    return out;
}

}  // namespace velmor
