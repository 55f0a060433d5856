/*
 * Reads JSON object files under strict file checks and changes them by handing the whole new
 * object to the runner, or by writing directly when there is no folder or the runner is not yet
 * installed. For each path it holds the newest wanted object, the callbacks waiting for the next
 * send, and a mark while a send is in flight. update() fills these, send() passes them on and
 * finishSend() settles the result. A queued result is followed by timer until the file shows the
 * change, the runner's ledger reports an outcome or the tries run out.
 */
#include "Velmor/runner/VelmorJSONFile.h"

#include "shared/files/UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QPointer>
#include <QTimer>
#include <cerrno>
#include <cstring>

#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerEnding.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "shared/files/PrivateFiles.h"
#include "shared/json/WireJson.h"

namespace velmor {

namespace {

std::string nameOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The flag is needed because a failed dump and its empty text must not be taken for a value. Text
// that is not UTF-8 makes dump throw.
std::string compact(const nlohmann::json& value, bool* ok) {
    try {
        *ok = true;
        return value.dump();
    } catch (const nlohmann::json::exception&) {
        *ok = false;
        return {};
    }
}

std::optional<std::string> bytesOf(const std::string& path) {
    auto read = readFileLimited(path, VelmorJSONFile::kMaxBytes + 1);
    if (!read) return std::nullopt;
    return *read;
}

constexpr const char* kHardLink = " has a second name elsewhere on this computer (a hard link)";

}  // namespace

VelmorJSONFile::VelmorJSONFile(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {}

// Returns the reason for refusing the path, or nothing. A path that does not exist also gives
// nothing, and read() then reports it as missing.
std::optional<std::string> VelmorJSONFile::unsafe(const std::string& path) {
    const std::string name = nameOf(path);
    struct stat st {};
    const std::string folder = parentDir(path);
    // lstat looks at the link itself, where stat would follow it and report the target folder.
    if (::lstat(folder.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        return "The folder holding " + name + " is a link to somewhere else";
    }
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode)) return name + " is a link to another file";
    if (S_ISREG(st.st_mode)) {
        if (st.st_nlink < 2) return std::nullopt;
        return name + kHardLink;
    }
    return name + " is not a plain file";
}

// Ends as Missing, Found or Refused; only Refused carries a reason, written to be shown to the
// person.
VelmorJSONFile::Read VelmorJSONFile::read(const std::string& path) {
    const std::string name = nameOf(path);
    Read out;
    auto refuse = [&](std::string reason) {
        out.kind = Read::Kind::Refused;
        out.reason = std::move(reason);
        return out;
    };
    if (auto reason = unsafe(path)) return refuse(*reason);
    // O_NOFOLLOW makes a link in the last part fail with ELOOP, and O_NONBLOCK keeps the open from
    // hanging on a pipe that has no writer. The descriptor check below then turns such a pipe
    // away.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) {
            out.kind = Read::Kind::Missing;
            return out;
        }
        if (err == ELOOP) return refuse(name + " is a link to another file");
        return refuse(name + " could not be read (" + std::strerror(err) + ")");
    }
    const UniqueFd owned(fd);
    // Judged by the open descriptor, so a file swapped after the first look is still caught.
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse(name + " is not a plain file");
    if (st.st_nlink >= 2) return refuse(name + kHardLink);
    // Turns a large file away before reading it. The loop checks again, since the file can grow
    // while it is read.
    if (static_cast<std::size_t>(st.st_size) > kMaxBytes) return refuse(name + " is over the size limit");
    std::string data;
    char buf[65536];
    while (true) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return refuse(name + " could not be read (" + std::strerror(errno) + ")");
        if (n == 0) break;
        data.append(buf, std::size_t(n));
        if (data.size() > kMaxBytes) return refuse(name + " is over the size limit");
    }
    // An empty or blank file counts as found, with the object left at its default, and is not
    // refused as bad JSON.
    if (data.find_first_not_of(" \t\n\r") == std::string::npos) {
        out.kind = Read::Kind::Found;
        return out;
    }
    // Nesting is bounded: the file is written by AI runs, and a deep one must not crash every start.
    auto value = wire::parse(data);
    // The top level must be an object, so a valid [1] is refused too.
    if (!value || !value->is_object()) return refuse(name + " is not valid JSON");
    out.kind = Read::Kind::Found;
    out.object = std::move(*value);
    return out;
}

// Compares by dumped text, in which object keys are sorted, so their order in the file does not
// matter. A value that cannot be dumped equals nothing, itself included.
bool VelmorJSONFile::same(const nlohmann::json& a, const nlohmann::json& b) {
    bool okA = false, okB = false;
    const std::string x = compact(a, &okA);
    const std::string y = compact(b, &okB);
    return okA && okB && x == y;
}

// Gives the object as the person last set it: while a write is pending its object wins over the
// file, until the file reads the same.
std::optional<nlohmann::json> VelmorJSONFile::visible(const std::string& path) {
    auto pending = m_pending.find(path);
    if (pending != m_pending.end()) {
        Read r = read(path);
        if (r.kind == Read::Kind::Found && same(r.object, pending->second)) {
            m_pending.erase(pending);
            return r.object;
        }
        return pending->second;
    }
    Read r = read(path);
    if (r.kind == Read::Kind::Found) return r.object;
    return std::nullopt;
}

// The time stored in the record is not checked here; an old record is still returned.
std::optional<VelmorJSONFile::OwnWrite> VelmorJSONFile::ownWrite(const std::string& path) const {
    auto it = m_ownWrite.find(path);
    if (it == m_ownWrite.end()) return std::nullopt;
    return it->second;
}

// The list leaves the map before anyone is called, so a callback that calls update() again adds to
// a new list and not to the one being walked.
std::vector<VelmorJSONFile::Done> VelmorJSONFile::takeWaiting(const std::string& path) {
    auto it = m_waiting.find(path);
    if (it == m_waiting.end()) return {};
    auto list = std::move(it->second);
    m_waiting.erase(it);
    return list;
}

// Returns the error text when the change is not taken on, and done is then not called. Without an
// error, done is called before the return for a direct write, and later with the runner's result
// otherwise.
std::optional<std::string> VelmorJSONFile::update(const std::string& path, bool allowDirectBeforeInstall,
                                                  const std::function<void(nlohmann::json&)>& edit,
                                                  Done done) {
    const std::string name = nameOf(path);
    Read r = read(path);
    if (r.kind == Read::Kind::Refused) {
        return r.reason + ", so nothing was changed. Fix it by hand, then try again.";
    }
    nlohmann::json object = r.kind == Read::Kind::Found ? r.object : nlohmann::json::object();
    // Edits build on the pending object, so that a second change does not undo one still under
    // way. With {"a":1} in the file and {"a":2} pending, setting b to 3 gives {"a":2,"b":3}.
    if (auto pending = m_pending.find(path); pending != m_pending.end()) object = pending->second;
    if (edit) edit(object);

    const bool installed = m_deps.runner->files().installed();
    const bool noFolder = !m_deps.folderTop || !m_deps.folderTop();
    if (noFolder || (allowDirectBeforeInstall && !installed)) {
        auto text = m_deps.configData(object, path);
        if (!text) return name + " could not be written: " + text.status().message();
        struct stat st {};
        // The replaced file keeps its permission bits, for example 0600; a new one gets 0644.
        const unsigned mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
        Status written = writeFileAtomic(path, *text, mode);
        if (!written) return name + " could not be written: " + written.message();
        if (done) done(VelmorSettingResult::written());
        return std::nullopt;
    }
    if (!installed) return "The helper is not installed. Install it, then try again.";
    // Tried before anything is stored, so an object that cannot be encoded never becomes pending.
    if (!m_deps.configData(object, path)) return name + " could not be made into JSON.";
    m_pending[path] = object;
    m_waiting[path].push_back(std::move(done));
    // One send per path at a time. If one is in flight, finishSend() sees that the pending object
    // has changed and sends it, so several quick edits go out as one.
    if (!m_inFlight.count(path)) send(path);
    return std::nullopt;
}

void VelmorJSONFile::send(const std::string& path) {
    auto pending = m_pending.find(path);
    if (pending == m_pending.end()) {
        m_inFlight.erase(path);
        return;
    }
    // A copy, because update() may replace the pending object while this one is in flight;
    // finishSend() compares the two.
    const nlohmann::json wanted = pending->second;
    std::vector<Done> waiters = takeWaiting(path);
    auto text = m_deps.configData(wanted, path);
    if (!text) {
        // The path is not marked as in flight here: update() calls only when it is unmarked, and
        // finishSend() clears the mark first. Dropping the pending object makes visible() show the
        // file again.
        m_pending.erase(path);
        for (auto& w : waiters) {
            if (w) w(VelmorSettingResult::failed(nameOf(path) + " could not be made into JSON."));
        }
        return;
    }
    m_inFlight.insert(path);
    // The time and the old bytes are taken before the runner is asked, so that follow-ups can tell
    // this write from earlier ones.
    const QDateTime since = QDateTime::currentDateTimeUtc();
    const std::optional<std::string> before = bytesOf(path);
    QPointer<VelmorJSONFile> self(this);
    auto shared = std::make_shared<std::vector<Done>>(std::move(waiters));
    m_deps.runner->setting(nameOf(path), wanted, *text,
                           [self, path, wanted, since, before, shared](VelmorSettingResult result) {
                               if (self)
                                   self->finishSend(path, wanted, since, before, std::move(*shared), result);
                           });
}

void VelmorJSONFile::finishSend(const std::string& path, const nlohmann::json& wanted, const QDateTime& since,
                                const std::optional<std::string>& before, std::vector<Done> waiters,
                                VelmorSettingResult result) {
    // Cleared before any callback runs, so that the send() below or an update() made from a
    // callback can start.
    m_inFlight.erase(path);
    auto pending = m_pending.find(path);
    // True when an edit made during the send left a different object pending.
    const bool newer = pending != m_pending.end() && !same(pending->second, wanted);
    auto tell = [](std::vector<Done>& list, const VelmorSettingResult& r) {
        for (auto& w : list) {
            if (w) w(r);
        }
    };
    if (result.kind == VelmorSettingResult::Kind::Queued) {
        // The object just queued is already out of date, so its callers hear that it was queued
        // and only the newer one is sent and followed.
        if (newer) {
            tell(waiters, result);
            send(path);
            return;
        }
        // The callers are kept in a copy because they are told twice: now that the write is
        // queued, and later how it ended.
        auto followers = std::make_shared<std::vector<Done>>(waiters);
        scheduleFollowUp(path, wanted, since, before, 0, [followers](VelmorSettingResult final) {
            for (auto& w : *followers) {
                if (w) w(final);
            }
        });
        tell(waiters, result);
        auto later = takeWaiting(path);
        tell(later, result);
        return;
    }
    // Done for a failure too, so that visible() goes back to what the file holds. A newer pending
    // object stays, as it is sent below.
    if (!newer) m_pending.erase(path);
    if (result.kind == VelmorSettingResult::Kind::Written) {
        if (auto bytes = bytesOf(path)) {
            // Keeps the bytes found on disk after the write, with a time two seconds ahead.
            m_ownWrite[path] = OwnWrite{*bytes, QDateTime::currentDateTimeUtc().addMSecs(2000)};
        }
    }
    tell(waiters, result);
    if (newer) {
        send(path);
    } else {
        // Callbacks can still be waiting here although nothing newer is pending, namely when an
        // edit during the send left the object unchanged. The same result answers them.
        auto later = takeWaiting(path);
        tell(later, result);
    }
}

bool VelmorJSONFile::stillWanted(const std::string& path, const nlohmann::json& wanted) const {
    auto pending = m_pending.find(path);
    return pending != m_pending.end() && same(pending->second, wanted);
}

void VelmorJSONFile::scheduleFollowUp(const std::string& path, nlohmann::json wanted, QDateTime since,
                                      std::optional<std::string> before, int tries,
                                      std::function<void(VelmorSettingResult)> done) {
    // The timer is bound to this object, so it does not fire once the object is gone.
    QTimer::singleShot(m_deps.followUpMs, this,
                       [this, path, wanted = std::move(wanted), since, before = std::move(before), tries,
                        done = std::move(done)]() mutable {
                           followQueued(path, std::move(wanted), since, std::move(before), tries,
                                        std::move(done));
                       });
}

void VelmorJSONFile::finishWritten(const std::string& path,
                                   const std::function<void(VelmorSettingResult)>& done) {
    // Erased before the signal, so that a listener calling visible() reads the file.
    m_pending.erase(path);
    emit written(path);
    done(VelmorSettingResult::written());
}

void VelmorJSONFile::followQueued(const std::string& path, nlohmann::json wanted, QDateTime since,
                                  std::optional<std::string> before, int tries,
                                  std::function<void(VelmorSettingResult)> done) {
    // Once a different object is pending, or none, this follow-up ends without calling done.
    if (!stillWanted(path, wanted)) return;
    Read r = read(path);
    if (r.kind == Read::Kind::Found && same(r.object, wanted)) return finishWritten(path, done);
    // The file changed and every key this write changed reads as sent: the runner wrote it,
    // perhaps with other keys changed beside ours. Any other change is not our write landing.
    if (before && r.kind == Read::Kind::Found) {
        auto now = bytesOf(path);
        if (now && *now != *before) {
            auto parsed = wire::parse(*before);
            // If the old bytes were not a JSON object, each wanted key counts as changed and must
            // be found in the file.
            nlohmann::json old =
                parsed && parsed->is_object() ? std::move(*parsed) : nlohmann::json::object();
            bool landed = true;
            // Only keys that this write changed are checked. From {"a":1,"b":1} to a wanted
            // {"a":2,"b":1}, a file now reading {"a":2,"b":5} has landed, while {"a":1,"b":5} has
            // not.
            for (auto it = wanted.begin(); it != wanted.end() && landed; ++it) {
                auto was = old.find(it.key());
                if (was != old.end() && same(*was, *it)) continue;
                auto there = r.object.find(it.key());
                landed = there != r.object.end() && same(*there, *it);
            }
            // A key that this write removed must be gone from the file as well.
            for (auto it = old.begin(); it != old.end() && landed; ++it) {
                if (!wanted.contains(it.key())) landed = !r.object.contains(it.key());
            }
            if (landed) return finishWritten(path, done);
        }
    }
    // Tries count from 0, so a maximum of 3 gives four looks at the file and at most three ledger
    // requests.
    if (tries >= m_deps.maxFollowUps) {
        // Given up: once the failure is told, what shows is what the file holds.
        m_pending.erase(path);
        done(VelmorSettingResult::failed("Velmor could not confirm the change."));
        return;
    }
    QPointer<VelmorJSONFile> self(this);
    // Has to equal the "job" text of the ledger entry, for example "setting config.json".
    const std::string job = "setting " + nameOf(path);
    const bool started = m_deps.runner->json(
        {"ledger", "--json"}, std::nullopt,
        [self, path, wanted, since, before, tries, done, job](const std::optional<nlohmann::json>& object,
                                                              const VelmorRunnerEnding&) {
            // The answer comes later, so the object may be gone or another write pending by now.
            if (!self || !self->stillWanted(path, wanted)) return;
            std::optional<std::string> status;
            if (object) {
                auto last = object->find("last");
                if (last != object->end() && last->is_array()) {
                    // Searched from the end, so the matching entry nearest the end of the list
                    // decides.
                    for (auto it = last->rbegin(); it != last->rend(); ++it) {
                        if (!it->is_object()) continue;
                        auto j = it->find("job");
                        auto s = it->find("status");
                        auto at = it->find("at");
                        if (j == it->end() || !j->is_string() || j->get<std::string>() != job) continue;
                        if (s == it->end() || !s->is_string()) continue;
                        const std::string st = s->get<std::string>();
                        // Other statuses are passed over, as they do not say how the write ended.
                        if (st.rfind("failed", 0) != 0 && st.rfind("applied", 0) != 0) continue;
                        if (at == it->end() || !at->is_string()) continue;
                        const QDateTime when = QDateTime::fromString(
                            QString::fromStdString(at->get<std::string>()), Qt::ISODate);
                        // The second of slack covers times written without fractions. A write sent
                        // at 12:00:05.7 may be listed as 12:00:05 and still counts, while 12:00:04
                        // is taken as an earlier one.
                        if (!when.isValid() || when < since.addSecs(-1)) continue;
                        status = st;
                        break;
                    }
                }
            }
            if (status) {
                self->m_pending.erase(path);
                if (status->rfind("failed", 0) == 0) {
                    done(VelmorSettingResult::failed(VelmorRunnerEnding::shown(*status)));
                } else {
                    emit self->written(path);
                    done(VelmorSettingResult::written());
                }
                return;
            }
            // The ledger has no outcome yet, so the next round looks at the file first and then
            // asks again.
            self->scheduleFollowUp(path, wanted, since, before, tries + 1, done);
        });
    (void)started;  // nothing could start: no answer will come, and the write is no longer followed
}

}  // namespace velmor
