/*
 * Keeps one copy of a project folder per turn and puts missing or changed files back on undo. A
 * capture first clears out expired copies, claims its folder in m_busy, then copies without the
 * lock, either into a private git object store or as plain files; record.json goes in last and
 * marks the copy as complete. An undo plans all its projects before it writes to the first, so a
 * plan that fails leaves them untouched. m_lock guards m_busy, and m_free wakes whoever waits for
 * a folder to be released.
 */
#include "velmor_helper/snapshot/FileSnapshotStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "shared/files/PrivateFiles.h"
#include "shared/files/UniqueFd.h"
#include "shared/files/WriteAll.h"
#include "shared/link/HmacSha256.h"
#include "shared/text/Utf8.h"
#include "velmor_helper/snapshot/FolderCopy.h"
#include "velmor_helper/snapshot/SandboxStubs.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using Deadline = std::chrono::steady_clock::time_point;

constexpr double kReferenceDate = 978307200;  // 2001-01-01 00:00:00 UTC in Unix seconds
constexpr std::size_t kRecordLimit = 64 * 1024;
constexpr const char* kWarning =
    "This repo is above Velmor's 1 GiB snapshot support limit; this copy may take more time and space.";
constexpr const char* kOtherVolume =
    "This folder is on another volume. Velmor could not make its safety copy, so this write was stopped.";
constexpr const char* kOutside = "Velmor's safety copy folder must be outside the project.";
constexpr const char* kNotFound = "Could not find the folder.";
constexpr const char* kBadName = "Velmor could not name this turn's safety copy.";
constexpr const char* kExpired = "This safety copy has expired.";

std::optional<std::string> realPath(const std::string& path) {
    // With a null buffer realpath allocates the result itself, so it must be freed here. A path
    // that does not exist has no real path and gives nothing.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved) return std::nullopt;
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// Strictly below the folder, compared as text, so both paths must already be resolved. The
// separator check keeps siblings apart: "/a/bc" begins with "/a/b" but is not inside it.
bool inside(const std::string& path, const std::string& folder) {
    if (folder == "/") return true;
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

bool atOrInside(const std::string& path, const std::string& folder) {
    return path == folder || inside(path, folder);
}

// The copy's folder name inside the turn's folder: one copy per turn and folder.
std::string folderKey(const std::string& real) {
    // The first 8 bytes of the digest become 16 hex digits, high half first: a byte 0xAF adds
    // "af". The input must be the resolved path, or one project reached by two spellings would get
    // two copies in a turn.
    const Digest32 digest = HmacSha256::sha256(real);
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < 8; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

// Uses lstat, so a link to a folder does not count, and the folder must belong to the user this
// process runs as.
bool ownFolder(const std::string& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == ::geteuid();
}

// Decides between the two kinds of copy. A ".git" that is a file, as in a linked worktree or a
// submodule, fails this test, and the project is then copied as plain files.
bool safeRepo(const std::string& path) {
    return ownFolder(path + "/.git");
}

// The project's own object store, which git may read as an alternate. Objects already there are
// not stored again in the copy, so planUndo has to name the same alternate to read the tree.
std::optional<std::string> objectsOf(const std::string& path) {
    if (safeRepo(path) && ownFolder(path + "/.git/objects")) return path + "/.git/objects";
    return std::nullopt;
}

std::string trimmed(std::string text) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && space(text.back())) text.pop_back();
    std::size_t start = 0;
    while (start < text.size() && space(text[start])) ++start;
    return text.substr(start);
}

Status copyFailed(const std::string& inner) {
    return Status::io("Velmor could not make its safety copy: " + inner + ". This write was stopped.");
}

// Nothing when the path cannot be looked at; two such results compare equal, so makeCopy then
// assumes one volume.
std::optional<dev_t> device(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return std::nullopt;
    return status.st_dev;
}

// A new private file written in full, without the syncs of an atomic write: git's small set-up files
// and the undo's passing archive, which nothing needs to survive a crash.
Status writeNew(const std::string& path, std::string_view bytes) {
    // O_EXCL makes this fail on an existing name, which is why planUndo removes an old archive
    // before calling it.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return Status::fromErrno(errno, "cannot write " + path);
    return writeAll(fd.get(), bytes);
}

// The least git accepts as a repository: HEAD, refs and a config. Because git is pointed here
// instead of at the project's ".git", the project's own config is not in play and its index and
// refs are not touched. A folder already there is reused as it is, so undo gets the one capture
// made.
std::string privateGitDir(const std::string& copy) {
    std::string dir = copy + "/gitdir";
    std::error_code ignored;
    if (fs::exists(dir, ignored)) return dir;
    fs::create_directories(dir + "/refs/heads", ignored);
    for (const char* part : {"", "/refs", "/refs/heads"}) (void)::chmod((dir + part).c_str(), 0700);
    (void)writeNew(dir + "/HEAD", "ref: refs/heads/main\n");
    (void)writeNew(dir + "/config", "[core]\n\trepositoryformatversion = 0\n\tbare = false\n");
    return dir;
}

void removeAll(const std::string& path) {
    std::error_code ignored;
    fs::remove_all(path, ignored);
}

std::optional<std::string> readLink(const std::string& path) {
    std::error_code error;
    auto target = fs::read_symlink(path, error);
    if (error) return std::nullopt;
    return target.string();
}

// A regular file's bytes. A pipe or device put in a file's place is not read: opening one
// without O_NONBLOCK waits for a writer that may never come.
std::optional<std::string> readWhole(const std::string& path) {
    // O_NONBLOCK lets the open return at once on a pipe, and the type is then checked on the open
    // descriptor, so the check holds for the very file that is read.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::nullopt;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    std::string out;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        if (got == 0) return out;
        out.append(buffer, static_cast<std::size_t>(got));
    }
}

// A new file or link at `target`, never over anything that is there.
Status putBack(const std::string& item, bool link, const std::string& target) {
    // The link is made again from its text, without following it, so a link whose target is
    // missing is restored too. symlink itself refuses a name that is taken.
    if (link) {
        auto text = readLink(item);
        if (!text) return Status::io("cannot read the copied link");
        if (::symlink(text->c_str(), target.c_str()) != 0)
            return Status::fromErrno(errno, "cannot put back a link");
        return Status::ok();
    }
    struct stat status {};
    if (::lstat(item.c_str(), &status) != 0) return Status::fromErrno(errno, "cannot read the copy");
    auto bytes = readWhole(item);
    if (!bytes) return Status::io("cannot read the copy");
    // The mode asked for is that of the copied file, so an executable script comes back
    // executable.
    UniqueFd fd(
        ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, status.st_mode & 07777));
    if (!fd) return Status::fromErrno(errno, "cannot put back a file");
    // write may take fewer bytes than offered, so the loop goes on from where it stopped; an
    // interrupted call is tried again.
    for (std::size_t done = 0; done < bytes->size();) {
        ssize_t put = ::write(fd.get(), bytes->data() + done, bytes->size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return Status::fromErrno(errno, "cannot put back a file");
        done += static_cast<std::size_t>(put);
    }
    return Status::ok();
}

}  // namespace

FileSnapshotStore::FileSnapshotStore(std::string root, std::int64_t sizeLimit,
                                     std::vector<std::string> plainOnly, Clock clock, Limits limits,
                                     Programs programs)
    : m_root(std::move(root)),
      m_sizeLimit(sizeLimit),
      m_clock(std::move(clock)),
      m_limits(limits),
      m_programs(std::move(programs)) {
    if (!m_clock) m_clock = [] { return std::chrono::system_clock::now(); };
    // Resolved once here because makeCopy compares these entries with the project's real path. An
    // entry that does not resolve is kept as written.
    for (auto& entry : plainOnly) m_plainOnly.push_back(realPath(entry).value_or(entry));
}

// The turn becomes a folder name under the root and part of a restored file's name. With no "/"
// and no "." allowed it stays a single path component and cannot climb out. Both capture and undo
// check it before they build a path from it.
bool FileSnapshotStore::nameAllowed(const std::string& turn) {
    if (turn.empty() || turn.size() > 128) return false;
    for (const char c : turn) {
        const bool fits = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '-';
        if (!fits) return false;
    }
    return true;
}

std::string FileSnapshotStore::encode(const Record& record) {
    nlohmann::ordered_json value;
    value["turn"] = record.turn;
    value["project"] = record.project;
    value["kind"] = record.kind;
    // Stored as seconds since the start of 2001, with fractions: a copy made at Unix time
    // 978307260 is written as 60. decode adds the same constant back.
    value["made"] = std::chrono::duration<double>(record.made.time_since_epoch()).count() - kReferenceDate;
    if (record.tree) value["tree"] = *record.tree;
    if (record.warning) value["warning"] = *record.warning;
    // Paths need not be valid UTF-8. The replace handler swaps bad bytes for a replacement
    // character, where the default handler would throw.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    // Each "/" is written as "\/", an escape JSON allows; a parser reads both forms as the same
    // character, so decode needs no counterpart.
    for (char c : text) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

std::optional<FileSnapshotStore::Record> FileSnapshotStore::decode(const std::string& text) {
    // Parsing with exceptions off yields a discarded value on bad text; that is not an object, so
    // the next line turns it into nothing.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    auto string = [&](const char* key) -> std::optional<std::string> {
        auto it = value.find(key);
        if (it == value.end() || !it->is_string()) return std::nullopt;
        return it->get<std::string>();
    };
    auto turn = string("turn"), project = string("project"), kind = string("kind");
    auto made = value.find("made");
    if (!turn || !project || !kind || made == value.end() || !made->is_number()) return std::nullopt;
    double seconds = made->get<double>();
    if (!std::isfinite(seconds)) return std::nullopt;
    Record record;
    record.turn = *turn;
    record.project = *project;
    record.kind = *kind;
    // Whole microseconds, as the copy was stamped: the double cannot carry more exactly.
    record.made = std::chrono::system_clock::time_point(
        std::chrono::microseconds(std::llround((seconds + kReferenceDate) * 1e6)));
    // Optional fields: missing or of another type, they are simply left empty and do not spoil the
    // record.
    record.tree = string("tree");
    record.warning = string("warning");
    return record;
}

// Nothing here means no finished copy, as makeCopy writes the record last. A later capture clears
// such a folder and starts again, undo passes it over, and cleanup leaves it alone.
static std::optional<FileSnapshotStore::Record> readRecord(const std::string& copy) {
    auto text = readFileLimited(copy + "/record.json", kRecordLimit);
    if (!text) return std::nullopt;
    return FileSnapshotStore::decode(*text);
}

Status FileSnapshotStore::capture(const std::string& turn, const std::string& project) {
    auto made = captureRecord(turn, project);
    return made ? Status::ok() : made.status();
}

// Answers with the turn's existing copy when there is one, or makes it. The time limit runs from
// entry, so waiting for the lock and for another capture uses up part of the time left for
// copying.
Result<FileSnapshotStore::Record> FileSnapshotStore::captureRecord(const std::string& turn,
                                                                   const std::string& project) {
    const Deadline deadline = std::chrono::steady_clock::now() + m_limits.capture;
    std::unique_lock hold(m_lock);
    // Every capture clears out expired copies first; if one cannot be removed, the capture fails
    // with that reason.
    if (auto cleaned = cleanupUnlocked(); !cleaned) return cleaned.status();
    if (!nameAllowed(turn)) return Status::invalid(kBadName);
    auto real = realPath(project);
    if (!real) return Status::notFound(kNotFound);
    const std::string folder = turnFolder(turn) + "/" + folderKey(*real);
    // The same copy being made for another write of this turn: its record is this one's answer.
    // Never wait past the caller's own wait: a copy still being made stops this write instead.
    if (!waitFree(hold, {folder}, deadline)) return copyFailed("another safety copy is still being made");
    // The first copy of a turn stands. Copying again on a later write would record files the turn
    // has already changed, and undo would bring those back.
    if (auto found = readRecord(folder)) return *found;

    std::error_code error;
    fs::create_directories(m_root, error);
    if (error) return Status::fromErrno(error.value(), "cannot make the safety copy folder");
    (void)::chmod(m_root.c_str(), 0700);
    // The root is created first because only an existing folder can be resolved. It may not be the
    // project or lie in it, or the copy would take in the store it is being written to.
    auto root = realPath(m_root);
    if (!root) return Status::notFound(kNotFound);
    if (atOrInside(*root, *real)) return Status::invalid(kOutside);

    // EEXIST is fine: the turn's folder is shared by the copies of all projects the turn writes
    // to.
    if (::mkdir(turnFolder(turn).c_str(), 0700) != 0 && errno != EEXIST)
        return Status::fromErrno(errno, "cannot make the turn's safety copy folder");
    // Whatever is here has no readable record and no one working on it, so it is the remains of a
    // capture that did not finish.
    removeAll(folder);
    if (::mkdir(folder.c_str(), 0700) != 0)
        return Status::fromErrno(errno, "cannot make the safety copy folder");
    // The copy itself, git included, runs without the lock; the folder is this capture's alone.
    m_busy.insert(folder);
    hold.unlock();
    auto made = makeCopy(turn, *real, folder, deadline);
    // Removed while the folder is still marked busy, so no other capture can start in it
    // meanwhile.
    if (!made) removeAll(folder);
    hold.lock();
    // rmdir takes only an empty folder, so other projects' copies of this turn keep it in place.
    // It runs under the lock because another capture makes the turn's folder and its own folder
    // inside it in one locked stretch; removing the first between the two would make that capture
    // fail.
    if (!made) (void)::rmdir(turnFolder(turn).c_str());
    hold.unlock();
    // release takes m_lock itself, and a std::mutex cannot be locked twice by one thread, so the
    // lock has to be given up before this call.
    release({folder});
    return made;
}

// Sleeps until none of the folders is busy, or gives false at the deadline. The lock is let go
// while sleeping and is held again on return in both cases, so the caller can act on the answer
// straight away. An empty list is free at once.
bool FileSnapshotStore::waitFree(std::unique_lock<std::mutex>& hold, const std::vector<std::string>& folders,
                                 Deadline deadline) {
    return m_free.wait_until(hold, deadline, [&] {
        return std::none_of(folders.begin(), folders.end(),
                            [&](const std::string& folder) { return m_busy.count(folder) > 0; });
    });
}

void FileSnapshotStore::release(const std::vector<std::string>& folders) {
    {
        std::lock_guard hold(m_lock);
        for (const auto& folder : folders) m_busy.erase(folder);
    }
    // Wakes every waiter, since they may be waiting for different folders; each checks its own
    // list again.
    m_free.notify_all();
}

Result<FileSnapshotStore::Record> FileSnapshotStore::makeCopy(const std::string& turn,
                                                              const std::string& real,
                                                              const std::string& folder, Deadline deadline) {
    // A project at or below one of these folders is copied as plain files even when it is a git
    // repository.
    const bool plain = std::any_of(m_plainOnly.begin(), m_plainOnly.end(),
                                   [&](const std::string& entry) { return atOrInside(real, entry); });
    Record record;
    record.turn = turn;
    record.project = real;
    // Cut to whole microseconds so that the record returned now equals the one decode later
    // rebuilds from the file.
    record.made = std::chrono::time_point_cast<std::chrono::microseconds>(m_clock());
    if (plain || !safeRepo(real)) {
        record.kind = "folder";
        // Only used to choose the message: a copy that is too large or too slow is explained by
        // the other volume when there is one, and by the copy's own error otherwise.
        auto differ = device(real) != device(m_root);
        auto copied = FolderCopy::copy(real, folder + "/files", {m_limits.copyBytes, deadline});
        if (!copied) {
            // A clone cannot cross volumes: a copy there is a plain one, and only a small one fits.
            if (differ && (copied.status().code() == Status::Code::TooLarge ||
                           copied.status().code() == Status::Code::TimedOut))
                return Status::io(kOtherVolume);
            return copyFailed(copied.status().message());
        }
    } else {
        record.kind = "git";
        const std::string objects = folder + "/objects";
        if (::mkdir(objects.c_str(), 0700) != 0) return copyFailed("cannot make the object folder");
        // Index and new objects go into the copy's folder; the project is only the work tree that
        // git reads from.
        ProgramRun::Environment env{{"GIT_DIR", privateGitDir(folder)},
                                    {"GIT_INDEX_FILE", folder + "/index"},
                                    {"GIT_OBJECT_DIRECTORY", objects}};
        if (auto alternate = objectsOf(real)) env["GIT_ALTERNATE_OBJECT_DIRECTORIES"] = *alternate;
        if (Status added = addAll(real, env, deadline); !added) return copyFailed(added.message());
        // A sandbox's empty mount points are not the project's: left out of the copy's index.
        std::vector<std::string> stubs{"rm", "--cached", "-q", "--ignore-unmatch", "--"};
        for (auto name : SandboxStubs::kNames) {
            struct stat status {};
            if (::lstat((real + "/" + std::string(name)).c_str(), &status) == 0 &&
                SandboxStubs::isStub(name, status))
                stubs.emplace_back(name);
        }
        // The first five words are the command itself, so git runs only when at least one stub was
        // found. --ignore-unmatch keeps it from failing on a stub that never entered the index,
        // such as an ignored one.
        if (stubs.size() > 5)
            if (auto removed = git(stubs, real, env, deadline); !removed)
                return copyFailed(removed.status().message());
        // write-tree stores the index as a tree and prints its id with a line end, which has to go
        // before the id is kept as the undo's starting point.
        auto tree = git({"write-tree"}, real, env, deadline);
        if (!tree) return copyFailed(tree.status().message());
        record.tree = trimmed(*tree);
        auto listed = git({"ls-files", "-z"}, real, env, deadline);
        if (!listed) return copyFailed(listed.status().message());
        // Adds up the present sizes of the listed files. Names end in a zero byte, so any file
        // name survives: "a\0b/c\0" gives "a" at 0 to 1 and "b/c" at 2 to 5, then stops at 6. A
        // file gone since is not counted. The sum only adds a warning; by now the copy is made.
        std::int64_t size = 0;
        for (std::size_t at = 0; at < listed->size();) {
            auto end = listed->find('\0', at);
            if (end == std::string::npos) end = listed->size();
            if (end > at) {
                struct stat status {};
                if (::lstat((real + "/" + listed->substr(at, end - at)).c_str(), &status) == 0 &&
                    status.st_size >= 1)
                    size += status.st_size;
            }
            at = end + 1;
        }
        if (size > m_sizeLimit) record.warning = kWarning;
    }
    // Last on purpose: from here on the folder counts as a finished copy, so everything undo needs
    // must already be in it.
    if (Status written = writeFileAtomic(folder + "/record.json", encode(record)); !written)
        return copyFailed(written.message());
    return record;
}

Status FileSnapshotStore::addAll(const std::string& folder, const ProgramRun::Environment& env,
                                 Deadline deadline, int depth) {
    // --ignore-errors lets git add all it can and still report failure, so what remains untracked
    // afterwards is exactly what has to be dealt with below.
    auto added = git({"add", "-A", "--ignore-errors"}, folder, env, deadline);
    if (added) return Status::ok();
    // git adds a repository inside the folder as a link to its checked-out commit, and cannot
    // when there is none (a fresh "git init d"). Those go in as files, through an index of their
    // own; anything else git could not add stops the copy.
    auto left = git({"ls-files", "-z", "--others", "--exclude-standard"}, folder, env, deadline);
    if (!left) return left.status();
    std::vector<std::string> nested;
    for (std::size_t at = 0; at < left->size();) {
        auto end = std::min(left->find('\0', at), left->size());
        std::string entry = left->substr(at, end - at);
        at = end + 1;
        if (entry.empty()) continue;
        struct stat status {};
        // git lists an untracked repository as one entry ending in "/", without its files.
        // Anything else left over, a folder without ".git", or nesting beyond the depth or count
        // limit returns the first failure of add.
        if (entry.back() != '/' || depth >= kMaxNestedDepth || nested.size() >= kMaxNested ||
            ::lstat((folder + "/" + entry + ".git").c_str(), &status) != 0)
            return added.status();
        nested.push_back(std::move(entry));
    }
    if (nested.empty()) return added.status();
    const std::string index = env.at("GIT_INDEX_FILE");
    for (std::size_t i = 0; i < nested.size(); ++i) {
        const std::string inner = folder + "/" + nested[i].substr(0, nested[i].size() - 1);
        ProgramRun::Environment own = env;
        // Each nested repository gets its own index file, numbered from 1: "index-1", and inside
        // that one "index-1-1". The outer index stays as it is until read-tree adds to it.
        own["GIT_INDEX_FILE"] = index + "-" + std::to_string(i + 1);
        if (Status innerAdded = addAll(inner, own, deadline, depth + 1); !innerAdded) return innerAdded;
        auto tree = git({"write-tree"}, inner, own, deadline);
        (void)::unlink(own["GIT_INDEX_FILE"].c_str());
        if (!tree) return tree.status();
        // Places the nested tree in the outer index under its folder, so the final write-tree
        // covers its files like all others.
        if (auto read = git({"read-tree", "--prefix=" + nested[i], trimmed(*tree)}, folder, env, deadline);
            !read)
            return read.status();
    }
    return Status::ok();
}

Result<std::string> FileSnapshotStore::git(const std::vector<std::string>& arguments,
                                           const std::string& folder, const ProgramRun::Environment& overlay,
                                           Deadline deadline) {
    // These settings come before the command and outrank config files: no file monitor, no hooks,
    // no outside attributes file, and no transport, so git cannot fetch anything while copying.
    std::vector<std::string> all{"-c", "core.fsmonitor=false",      "-c", "core.hooksPath=/dev/null",
                                 "-c", "core.untrackedCache=false", "-c", "core.attributesFile=/dev/null",
                                 "-c", "protocol.allow=never"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    ProgramRun::Environment env = overlay;
    env["GIT_WORK_TREE"] = folder;
    env["GIT_ATTR_NOSYSTEM"] = "1";
    env["GIT_CEILING_DIRECTORIES"] = fs::path(folder).parent_path().string();
    return runProgram(m_programs.git, all, folder, env, deadline);
}

Result<std::string> FileSnapshotStore::runProgram(const std::string& program,
                                                  const std::vector<std::string>& arguments,
                                                  const std::string& folder,
                                                  const ProgramRun::Environment& overlay, Deadline deadline) {
    // Starts from this process's environment, lays the caller's values over it, and sets the
    // config variables last so that neither can bring back the system's or the user's git config.
    // tar runs through here too.
    ProgramRun::Environment env = ProgramRun::ownEnvironment();
    for (const auto& [name, value] : overlay) env[name] = value;
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    env["GIT_CONFIG_GLOBAL"] = "/dev/null";
    auto ran = ProgramRun::run(program, arguments, folder, env, deadline);
    if (!ran) return ran.status();
    // A program that ends with an error is reported by the first 300 bytes of its error output;
    // the cut may split a character, hence the repair.
    if (ran->status != 0) return Status::io(repairUtf8(ran->err.substr(0, 300)));
    return std::move(ran->out);
}

// Puts back all projects of one turn: waits for captures under way, reads the records, plans all
// of them, then applies the plans. Files the turn created are left alone, as only what the copy
// holds is looked at.
Result<std::vector<FileSnapshotStore::Undone>> FileSnapshotStore::undo(const std::string& turn) {
    const Deadline deadline = std::chrono::steady_clock::now() + m_limits.undo;
    if (!nameAllowed(turn)) return Status::invalid(kBadName);
    std::unique_lock hold(m_lock);
    std::vector<std::pair<std::string, Record>> copies;
    std::vector<std::string> folders;
    std::error_code error;
    // A turn without a folder lists nothing, which ends in the not-found answer below.
    for (const auto& entry : fs::directory_iterator(turnFolder(turn), error)) folders.push_back(entry.path());
    if (!waitFree(hold, folders, deadline))
        return Status::timedOut("Velmor is still making another safety copy.");
    for (const auto& folder : folders)
        if (auto record = readRecord(folder)) copies.emplace_back(folder, *record);
    if (copies.empty()) return Status::notFound("Velmor has no safety copy of this turn.");
    std::sort(copies.begin(), copies.end(),
              [](auto& a, auto& b) { return a.second.project < b.second.project; });
    // One expired copy refuses the whole turn, so a turn is not put back for some of its projects
    // only.
    for (const auto& [folder, record] : copies)
        if (m_clock() - record.made > kKeep) return Status::invalid(kExpired);
    // Claims all the turn's folders, those without a record included, so that capture, cleanup and
    // a second undo keep off while the lock is released.
    m_busy.insert(folders.begin(), folders.end());
    hold.unlock();

    // Everything is looked at before anything is written: past the bound, nothing has changed.
    std::vector<UndoPlan> plans;
    Status failed = Status::ok();
    for (const auto& [folder, record] : copies) {
        auto plan = planUndo(turn, folder, record, deadline);
        if (!plan) {
            failed = plan.status();
            break;
        }
        plans.push_back(std::move(*plan));
    }
    std::vector<Undone> all;
    // A Status is true when it is ok, so this branch runs only when every plan succeeded.
    if (failed) {
        for (const auto& plan : plans) {
            auto undone = applyUndo(plan);
            if (!undone) {
                failed = undone.status();
                break;
            }
            all.push_back(std::move(*undone));
        }
    }
    // Only now, because the planned items of a git copy are read from these folders while
    // applying; and before the release, while the folders are still claimed.
    for (const auto& plan : plans)
        if (plan.restore) removeAll(*plan.restore);
    release(folders);
    if (!failed) return failed;
    return all;
}

// Works out what would be written without touching the project. A plain copy is walked where it
// lies; a git copy is first unpacked into a restore folder, and that is walked instead.
Result<FileSnapshotStore::UndoPlan> FileSnapshotStore::planUndo(const std::string& turn,
                                                                const std::string& folder,
                                                                const Record& record, Deadline deadline) {
    UndoPlan plan{record, std::nullopt, {}};
    std::string source = folder + "/files";
    if (record.kind == "git") {
        const std::string restore = folder + "/restore";
        // Files left by an earlier undo would otherwise be walked as part of this copy.
        removeAll(restore);
        std::error_code error;
        fs::create_directories(restore, error);
        if (error) return Status::fromErrno(error.value(), "cannot make the restore folder");
        plan.restore = restore;
        ProgramRun::Environment env{{"GIT_DIR", privateGitDir(folder)},
                                    {"GIT_OBJECT_DIRECTORY", folder + "/objects"}};
        if (auto alternate = objectsOf(record.project)) env["GIT_ALTERNATE_OBJECT_DIRECTORIES"] = *alternate;
        auto archive =
            git({"archive", "--format=tar", record.tree.value_or("")}, record.project, env, deadline);
        if (!archive) return archive.status();
        const std::string archiveFile = folder + "/restore.tar";
        std::error_code stale;
        fs::remove(archiveFile, stale);
        if (Status written = writeNew(archiveFile, *archive); !written) return written;
        auto extracted =
            runProgram(m_programs.tar, {"-xf", archiveFile, "-C", restore}, restore, {}, deadline);
        std::error_code ignored;
        fs::remove(archiveFile, ignored);
        if (!extracted) return extracted.status();
        source = restore;
    }
    const std::string project = record.project;
    std::error_code error;
    fs::recursive_directory_iterator walk(source, fs::directory_options::none, error);
    if (error) return plan;
    for (auto end = fs::recursive_directory_iterator(); walk != end; walk.increment(error)) {
        if (error) return Status::fromErrno(error.value(), "cannot walk the safety copy");
        // Checked at each entry. undo applies nothing until all plans are ready, so stopping here
        // leaves every project as it was.
        if (std::chrono::steady_clock::now() > deadline)
            return Status::timedOut("the safety copy is too large to put back in time; nothing was changed");
        const fs::path item = walk->path();
        // Asked first because is_directory follows links: a link to a folder must be put back as a
        // link, not skipped as a folder.
        const bool link = walk->is_symlink();
        if (!link && walk->is_directory()) continue;
        if (!link && !walk->is_regular_file()) continue;  // a copy holds files and links only
        // Drops the source folder and the slash after it: with source "/c/files", the item
        // "/c/files/a/b" gives "a/b".
        const std::string relative = item.string().substr(source.size() + 1);
        const fs::path rel(relative);
        if (std::any_of(rel.begin(), rel.end(), [](const fs::path& part) { return part == ".."; })) continue;
        const std::string target = project + "/" + relative;
        // A folder on the way that now leads out of the project (a link put there since) is passed by.
        bool leaves = false;
        // Climbs from the target's folder up to, but not including, the project: for "/p/a/b/f" in
        // "/p" it looks at "/p/a/b", then "/p/a". A folder that no longer exists has no real path
        // and is passed over; applyUndo makes it again.
        for (fs::path up = fs::path(target).parent_path(); inside(up.string(), project);
             up = up.parent_path()) {
            if (auto real = realPath(up.string()); real && !atOrInside(*real, project)) {
                leaves = true;
                break;
            }
        }
        if (leaves) continue;
        std::string writeTo = target;
        struct stat there {};
        // lstat, so even a link that leads nowhere counts as something there. A free path is
        // simply filled again.
        if (::lstat(target.c_str(), &there) == 0) {
            // Links are compared by their text, files by their bytes. A file that cannot be read,
            // or a folder now in its place, counts as different.
            bool same;
            if (link) {
                auto a = readLink(item.string()), b = readLink(target);
                same = (!a && !b) || (a && b && *a == *b);
            } else {
                auto a = readWhole(item.string()), b = readWhole(target);
                same = a && b && *a == *b;
            }
            if (same) continue;
            // A changed file is not overwritten: for turn "t1" the old "a.txt" is set beside it as
            // "a.txt.velmor-restored-t1". If that name is taken, as after an earlier undo of the
            // same turn, the item is left out.
            writeTo = target + ".velmor-restored-" + turn;
            struct stat beside {};
            if (::lstat(writeTo.c_str(), &beside) == 0) continue;
        }
        plan.items.push_back({item.string(), link, writeTo});
    }
    return plan;
}

Result<FileSnapshotStore::Undone> FileSnapshotStore::applyUndo(const UndoPlan& plan) {
    const std::string& project = plan.record.project;
    Undone undone{project, {}};
    for (const auto& put : plan.items) {
        std::error_code error;
        // The turn may have removed whole folders, so the way to the file is made first.
        fs::create_directories(fs::path(put.writeTo).parent_path(), error);
        if (error) return Status::fromErrno(error.value(), "cannot make a folder to put a file back in");
        // Something made there since the look: left as it is, never overwritten.
        struct stat there {};
        if (::lstat(put.writeTo.c_str(), &there) == 0) continue;
        if (Status done = putBack(put.item, put.link, put.writeTo); !done) return done;
        // Listed relative to the project and only once written, so the answer names what this undo
        // really put back.
        undone.paths.push_back(put.writeTo.substr(project.size() + 1));
    }
    std::sort(undone.paths.begin(), undone.paths.end());
    return undone;
}

Result<int> FileSnapshotStore::cleanup() {
    std::lock_guard hold(m_lock);
    return cleanupUnlocked();
}

// The caller must hold m_lock, as m_busy is read here. captureRecord already has it and so calls
// this instead of cleanup.
Result<int> FileSnapshotStore::cleanupUnlocked() {
    int removed = 0;
    std::error_code error;
    const auto now = m_clock();
    for (const auto& turn : fs::directory_iterator(m_root, error)) {
        std::error_code inner;
        bool any = false;
        for (const auto& copy : fs::directory_iterator(turn.path(), inner)) {
            if (m_busy.count(copy.path().string())) continue;
            auto record = readRecord(copy.path().string());
            // A copy exactly kKeep old is still kept, the same bound undo uses, and a copy without
            // a readable record has no known age and stays.
            if (!record || now - record->made <= kKeep) continue;
            std::error_code removal;
            fs::remove_all(copy.path(), removal);
            if (removal) return Status::fromErrno(removal.value(), "cannot remove an old safety copy");
            ++removed;
            any = true;
        }
        // Tried only when a copy was removed here; rmdir fails without effect while other copies
        // remain in the turn's folder.
        if (any) (void)::rmdir(turn.path().c_str());
    }
    return removed;
}

}  // namespace velmor
