/*
 * Keeps the replaced marks in replaced.jsonl, a file that add() extends by one JSON object per
 * line. Lookups go through current(), which replays the lines in order into a map, so a later line
 * for the same old mark wins and an empty replacement removes it. The parsed map is kept with a
 * stamp of the file and reused while the stamp matches. open() must first prepare the folder, and
 * m_lock covers appends, the map and its stamp.
 */
#include "velmor_helper/host/ReplacedMarksFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>
#include <string_view>
#include <vector>

#include "shared/files/PrivateFiles.h"
#include "shared/files/UniqueFd.h"
#include "velmor_helper/records/HostFiles.h"

namespace velmor {
namespace {

constexpr const char* kCannotWrite = "the replaced marks could not be written";

// A plain file of this user's with exactly one name: a second hard link could be a way in.
bool plain(int fd) {
    // Asking the open descriptor, not the path, ties the answer to the very file that is then read
    // or written.
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 1 &&
           status.st_uid == ::geteuid();
}

// The line as the store writes it: keys in field order, every "/" escaped.
std::string encode(const ReplacedMarks::Mark& mark) {
    nlohmann::ordered_json value;
    value["old"] = mark.old;
    value["new"] = mark.replacement;
    value["at"] = mark.at;
    // With the replace handler, invalid UTF-8 becomes the replacement character; the default
    // handler would throw.
    std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        // In JSON a slash can occur only inside a string here, so "a/b" becomes "a\/b" and parses
        // back to "a/b".
        if (c == '/') out += '\\';
        out += c;
    }
    out += '\n';
    return out;
}

std::optional<ReplacedMarks::Mark> decode(std::string_view line) {
    // Exceptions are off, so a torn or malformed line gives a discarded value, which fails the
    // object test below.
    auto value = nlohmann::json::parse(line, nullptr, false);
    if (!value.is_object()) return std::nullopt;
    // The pointers reach into value and hold only while it lives; the returned Mark copies the
    // strings.
    auto text = [&](const char* key) -> const std::string* {
        auto it = value.find(key);
        return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
    };
    const std::string* old = text("old");
    const std::string* replacement = text("new");
    const std::string* at = text("at");
    if (!old || !replacement || !at) return std::nullopt;
    return ReplacedMarks::Mark{*old, *replacement, *at};
}

}  // namespace

Result<std::unique_ptr<ReplacedMarksFile>> ReplacedMarksFile::open(const std::string& folder,
                                                                   FileCalls calls) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return Status::fromErrno(errno, "the chat folder could not be made");
    struct stat status {};
    // mkdir also accepts a name that already exists, so what is there is checked. lstat does not
    // follow a link, so a link to a folder is refused too.
    if (::lstat(folder.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return Status::denied("the chat folder is not the helper's own");
    (void)::chmod(folder.c_str(), 0700);
    return std::unique_ptr<ReplacedMarksFile>(
        new ReplacedMarksFile(folder + "/replaced.jsonl", std::move(calls)));
}

Status ReplacedMarksFile::add(const Mark& mark) {
    const std::string line = encode(mark);
    std::lock_guard hold(m_lock);
    // O_NOFOLLOW makes the open fail if the file's name is a symbolic link. The 0600 mode counts
    // only when the file is created.
    UniqueFd fd(m_calls.callOpen(m_file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return Status::fromErrno(errno, kCannotWrite);
    if (!plain(fd.get())) return Status::denied("the replaced marks are not a plain private file");
    // Under the lock only one mark is written at a time; a torn one is taken back off.
    std::string_view whole(line);
    if (!whole.empty() && whole.back() == '\n') whole.remove_suffix(1);
    if (!appendWholeLine(fd.get(), whole, kCannotWrite, m_calls))
        return Status::fromErrno(errno, kCannotWrite);
    return Status::ok();
}

// Device and inode reveal a file swapped in under the same name; the change time reveals a rewrite
// that kept the size and put the modification time back.
bool ReplacedMarksFile::Stamp::operator==(const Stamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec && changed.tv_sec == o.changed.tv_sec &&
           changed.tv_nsec == o.changed.tv_nsec;
}

// The caller must hold m_lock, because the kept map and stamp are replaced here. A file that is
// missing, not plain or unreadable gives an empty map and leaves the kept one alone.
std::shared_ptr<const ReplacedMarksFile::Map> ReplacedMarksFile::current() const {
    static const auto kNone = std::make_shared<const Map>();
    auto marks = std::make_shared<Map>();
    UniqueFd fd(::open(m_file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd || !plain(fd.get())) return kNone;
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return kNone;
    // Taken before the read: if another process appends in between, the stamp is already out of
    // date and the next call reads again.
    const Stamp stamp{status.st_dev, status.st_ino, status.st_size, status.st_mtim, status.st_ctim};
    if (m_marks && stamp == m_stamp) return m_marks;
    // One byte more than the limit: when it is a line feed, the tail begins with a whole line.
    auto bytes = HostFiles::readAll(fd.get(), kReadLimit + 1);
    if (!bytes) return kNone;
    std::string_view text = *bytes;
    // Past the limit only the tail was read: everything up to its first line feed is a piece.
    if (static_cast<std::size_t>(status.st_size) > kReadLimit) {
        // With a limit of 3 and the file "ab\ncd\n", the last 4 bytes are "\ncd\n" and the cut
        // keeps "cd"; a 3-byte tail would have lost it.
        auto end = text.find('\n');
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        auto end = text.find('\n', at);
        // A last line without a line feed still runs to the end of the text.
        if (end == std::string_view::npos) end = text.size();
        if (end > at) lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    // Keeps the newest lines: 5 lines under a limit of 3 start at index 2. Unreadable lines and
    // removals count too.
    std::size_t first = lines.size() > kLineLimit ? lines.size() - kLineLimit : 0;
    for (std::size_t i = first; i < lines.size(); ++i) {
        auto mark = decode(lines[i]);
        if (!mark) continue;
        if (mark->replacement.empty())
            marks->erase(mark->old);
        else
            (*marks)[mark->old] = *mark;
    }
    m_stamp = stamp;
    m_marks = std::move(marks);
    return m_marks;
}

std::map<std::string, ReplacedMarks::Mark> ReplacedMarksFile::all() const {
    std::lock_guard hold(m_lock);
    return *current();
}

// Looks one step only: with A to B and B to C recorded, A gives B.
std::optional<ReplacedMarks::Mark> ReplacedMarksFile::find(const std::string& old) const {
    std::lock_guard hold(m_lock);
    auto marks = current();
    auto found = marks->find(old);
    if (found == marks->end()) return std::nullopt;
    return found->second;
}

}  // namespace velmor
