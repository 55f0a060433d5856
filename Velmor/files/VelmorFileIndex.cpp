#include "Velmor/files/VelmorFileIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "Velmor/docs/VelmorDocAction.h"
#include "Velmor/docs/VelmorFrontMatter.h"
#include "Velmor/docs/VelmorMarkdown.h"
#include "shared/text/LineFeeds.h"
#include "shared/text/UnicodeText.h"
#include "shared/text/Utf8.h"
#include "shared/time/WireDate.h"

namespace velmor {

namespace {

constexpr std::array<std::string_view, 12> kSkip = {".git",        "node_modules", ".summary",    "build",
                                                    "dist",        ".build",       "DerivedData", "Pods",
                                                    "__pycache__", ".venv",        "venv",        "target"};
constexpr std::array<std::string_view, 10> kOrder = {"briefs",   "reports", "decisions", "projects", "ideas",
                                                     "research", "log",     "domains",   "me",       "work"};

std::string lower(std::string_view s) {
    std::string out(s);
    bool ascii = true;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) >= 0x80) ascii = false;
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return ascii ? out : text::toUtf8(text::lowered(text::fromUtf8(s)));
}

// Whether the lower-cased text holds `needle` (already lower-cased); no allocation for ASCII text.
bool holds(std::string_view text, const std::string& needle) {
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (!ascii) return lower(text).find(needle) != std::string::npos;
    return std::search(text.begin(), text.end(), needle.begin(), needle.end(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           }) != text.end();
}

bool markdownName(std::string_view name) {
    // Decided on the name's ends in place, without a lower-cased copy of each listed name: no
    // character outside ASCII lowers to any letter of ".md" or ".env".
    const auto lowerIs = [&](std::size_t at, std::string_view what) {
        for (std::size_t i = 0; i < what.size(); ++i) {
            const char c = name[at + i];
            if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c) != what[i]) return false;
        }
        return true;
    };
    return name.size() >= 3 && lowerIs(name.size() - 3, ".md") && !(name.size() >= 4 && lowerIs(0, ".env"));
}

int rank(const std::string& key) {
    for (std::size_t i = 0; i < kOrder.size(); ++i) {
        if (kOrder[i] == key) return static_cast<int>(i);
    }
    return key == VelmorFileIndex::kRootFiles ? 11 : 10;
}

VelmorFileIndex::Chip chipOf(const std::string& key) {
    if (key == "briefs" || key == "decisions") return VelmorFileIndex::Chip::Status;
    if (key == "reports") return VelmorFileIndex::Chip::ReadBack;
    return VelmorFileIndex::Chip::None;
}

bool isNumeric(UChar32 c) {
    if (c >= '0' && c <= '9') return true;
    return c >= 0x80 && u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// The text's lines into `lines` (cleared first, its storage kept).
void splitLines(std::string_view text, std::vector<std::string_view>& lines) {
    lines.clear();
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        lines.push_back(
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    splitLines(text, lines);
    return lines;
}

// The first level-one heading outside a code fence, below the front matter when there is one.
std::optional<std::string_view> titleFrom(const std::vector<std::string_view>& lines, std::size_t first) {
    bool fence = false;
    for (std::size_t i = first; i < lines.size(); ++i) {
        const std::string_view t = VelmorMarkdown::trimmed(lines[i]);
        if (t.substr(0, 3) == "```" || t.substr(0, 3) == "~~~") {
            fence = !fence;
            continue;
        }
        if (fence || t.substr(0, 2) != "# ") continue;
        const std::string_view rest = VelmorMarkdown::trimmed(t.substr(2));
        if (!rest.empty()) return rest;
    }
    return std::nullopt;
}

std::optional<std::string> titleAfter(const std::vector<std::string_view>& lines,
                                      const std::optional<VelmorFrontMatter>& fm) {
    // The one front-matter reader decides where the body starts.
    const std::optional<std::string_view> t = titleFrom(lines, fm ? fm->closing + 1 : 0);
    return t ? std::optional<std::string>(std::string(*t)) : std::nullopt;
}

// A regular file read whole relative to a folder, never through a link (and never blocking on a
// FIFO), with its modification time; empty when unreadable or not UTF-8. Line ends become "\n".
std::string readAt(int dirfd, const char* name, std::optional<std::int64_t>* mtime) {
    const int fd = ::openat(dirfd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    struct stat st {};
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        if (mtime) *mtime = st.st_mtim.tv_sec;
        char buffer[65536];
        text.reserve(static_cast<std::size_t>(st.st_size));
        while (true) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
    }
    ::close(fd);
    if (!isValidUtf8(text)) return {};
    if (text.find('\r') == std::string::npos) return text;
    return plainLineFeeds(text);
}

// Whether a failed open means the process ran short of descriptors or memory, not a missing,
// linked or forbidden entry: the walk is then cut and says so.
bool shortOfResources(int error) {
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

// Whether the head of a file (whole lines, line ends already "\n") settles everything its row
// shows: the front matter closed, the title found and, for a report, its read-back section
// filled. A later part of the file can then change nothing.
bool settled(std::string_view head, VelmorFileIndex::Chip chip) {
    const std::string_view first = head.substr(0, head.find('\n'));
    if (VelmorMarkdown::trimmed(first) == "---" && !VelmorFrontMatter::read(head)) return false;
    if (!VelmorFileIndex::title(head)) return false;
    return chip != VelmorFileIndex::Chip::ReadBack || VelmorDocAction::readBack(head);
}

constexpr std::size_t kFirstRead = 64 * 1024;
// Folders on the walk's current path that stay open (the root aside).
constexpr std::size_t kHeldFolders = 32;

// Storage for the heads of files, kept from one file to the next and never cleared, so a small
// file costs a read of its own bytes and nothing more.
struct HeadBuffer {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
    std::string plain;  // a head whose line ends were made "\n"

    // Room for `want` bytes, the first `kept` of them kept.
    char* room(std::size_t want, std::size_t kept) {
        if (want > capacity) {
            auto bigger = std::make_unique_for_overwrite<char[]>(want);
            if (kept > 0) std::memcpy(bigger.get(), data.get(), kept);
            data = std::move(bigger);
            capacity = want;
        }
        return data.get();
    }
};

// The part of an open Markdown file its row needs: the whole lines up to where the row is
// settled, or the whole file when it never is. A huge file with its heading on top costs one
// read. Empty when unreadable or not UTF-8 in what was read. Reads go by offset, which only a
// file that can seek takes: a FIFO or socket put in a listed file's place gives an error and
// loses none of its data. The text lives in `buffer` until the next file.
std::string_view readHead(int fd, VelmorFileIndex::Chip chip, HeadBuffer& buffer) {
    std::size_t size = 0;
    std::size_t want = kFirstRead;
    while (true) {
        char* data = buffer.room(want, size);
        bool whole = false;
        while (size < want) {
            const ssize_t n = ::pread(fd, data + size, want - size, static_cast<off_t>(size));
            if (n > 0) size += static_cast<std::size_t>(n);
            // A regular file's read falls short only at its end: a small file takes one read.
            if (n <= 0 || size < want) {
                whole = true;
                break;
            }
        }
        const std::string_view text(data, size);
        if (whole) {
            if (!isValidUtf8(text)) return {};
            if (text.find('\r') == std::string_view::npos) return text;
            buffer.plain = plainLineFeeds(text);
            return buffer.plain;
        }
        const std::size_t lastLine = text.rfind('\n');
        if (lastLine != std::string_view::npos) {
            const std::string_view head = text.substr(0, lastLine + 1);
            if (!isValidUtf8(head)) return {};
            if (head.find('\r') == std::string_view::npos) {
                if (settled(head, chip)) return head;
            } else {
                buffer.plain = plainLineFeeds(head);
                if (settled(buffer.plain, chip)) return buffer.plain;
            }
        }
        want = std::max(size * 4, kFirstRead);
    }
}

// Calls `each(name, type)` for each entry of an open folder, read straight from its descriptor
// into `buffer`; false when the folder cannot be listed at all.
template <typename Each>
bool forEachEntry(int fd, std::vector<char>& buffer, Each&& each) {
    bool any = false;
    while (true) {
        const ssize_t n = ::getdents64(fd, buffer.data(), buffer.size());
        if (n < 0 && !any) return false;
        if (n <= 0) return true;
        any = true;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const dirent64*>(buffer.data() + at);
            at += e->d_reclen;
            each(static_cast<const char*>(e->d_name), e->d_type);
        }
    }
}

constexpr std::size_t kListing = 32 * 1024;

// What building rows reuses from one row to the next: the text's lines and its front matter.
struct RowScratch {
    std::vector<std::string_view> lines;
    std::vector<std::pair<std::string_view, std::string_view>> pairs;
};

// `mtime()` gives the file's modification time, asked for only when nothing in the text or the
// name dates the row: most rows need no status call for it.
template <typename MTime>
VelmorFileRow rowWith(RowScratch& scratch, std::string_view text, VelmorDocRef ref, std::string folder,
                      VelmorFileIndex::Chip chip, MTime&& mtime) {
    using Chip = VelmorFileIndex::Chip;
    // The text is split and its front matter read once, for the dates, the status and the title
    // (the walk's text has "\n" line ends; another text's front matter is read over its "\r\n").
    std::vector<std::string_view>& lines = scratch.lines;
    splitLines(text, lines);
    const bool plain = text.find('\r') == std::string_view::npos;
    std::optional<VelmorFrontMatter> other;  // holds the pairs' text for a text with "\r\n"
    std::optional<std::size_t> closing;
    bool hasFront = false;
    if (plain) {
        closing = VelmorFrontMatter::readViews(lines, scratch.pairs);
        hasFront = closing.has_value();
    } else {
        std::vector<std::pair<std::string_view, std::string_view>> overLines;
        closing = VelmorFrontMatter::readViews(lines, overLines);
        other = VelmorFrontMatter::read(text);
        scratch.pairs.clear();
        if (other) {
            for (const auto& [k, v] : other->pairs) scratch.pairs.emplace_back(k, v);
        }
        hasFront = other.has_value();
    }
    const auto value = [&](std::string_view key) -> std::optional<std::string_view> {
        if (!hasFront) return std::nullopt;
        for (const auto& [k, v] : scratch.pairs) {
            if (k == key) return v;
        }
        return std::nullopt;
    };
    const std::string_view path = ref.path;
    const std::string_view name =
        path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    VelmorFileRow r;
    for (const char* key : {"updated", "date"}) {
        if (const auto v = value(key)) {
            if (auto d = VelmorFileIndex::day(*v)) {
                r.date = std::move(*d);
                break;
            }
        }
    }
    if (r.date.empty()) {
        if (auto d = VelmorFileIndex::day(name)) r.date = std::move(*d);
    }
    if (r.date.empty()) {
        if (const std::optional<std::int64_t> t = mtime()) {
            r.date = wire::dayKey(std::chrono::system_clock::time_point(std::chrono::seconds(*t)));
        }
    }
    const std::optional<std::string_view> status = value("status");
    if (chip == Chip::ReadBack) {
        r.chip = VelmorDocAction::readBack(text) ? "read back" : "not read back";
    } else if (chip == Chip::Status && status) {
        r.chip = VelmorFileIndex::shortStatus(*status);
    }
    if (const auto t = titleFrom(lines, closing ? *closing + 1 : 0)) {
        r.title.assign(*t);
    } else {
        r.title.assign(name.substr(0, name.size() >= 3 ? name.size() - 3 : 0));
    }
    if (chip == Chip::Status && status) r.status.emplace(*status);
    r.ref = std::move(ref);
    r.folder = std::move(folder);
    return r;
}

// A folder opened below an open folder, never through a link.
int openFolderAt(int dirfd, const char* name) {
    return ::openat(dirfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A folder opened again from the walk's root, one component at a time and never through a link,
// so a folder swapped for a link meanwhile cannot lead the walk out. -1 with errno on failure.
int reopenBelow(int rootfd, const std::string& rel) {
    int at = rootfd;
    std::size_t start = 0;
    while (start <= rel.size()) {
        const std::size_t slash = rel.find('/', start);
        const std::string part =
            rel.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        const int next = openFolderAt(at, part.c_str());
        const int error = errno;
        if (at != rootfd) ::close(at);
        if (next < 0) {
            errno = error;
            return -1;
        }
        at = next;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return at;
}

}  // namespace

bool VelmorFileIndex::skipped(std::string_view folderName) {
    return std::find(kSkip.begin(), kSkip.end(), folderName) != kSkip.end();
}

std::string VelmorFileIndex::readText(const std::string& path) {
    return readAt(AT_FDCWD, path.c_str(), nullptr);
}

std::optional<std::string> VelmorFileIndex::day(std::string_view text) {
    std::array<UChar32, 10> chars{};
    std::array<std::size_t, 10> ends{};
    std::size_t count = 0;
    std::size_t at = 0;
    while (at < text.size() && count < chars.size()) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, text.size(), c);
        chars[count] = c;
        ends[count++] = at;
    }
    if (count < 7) return std::nullopt;
    for (int i : {0, 1, 2, 3, 5, 6}) {
        if (!isNumeric(chars[static_cast<std::size_t>(i)])) return std::nullopt;
    }
    if (chars[4] != '-') return std::nullopt;
    if (count >= 10 && chars[7] == '-' && isNumeric(chars[8]) && isNumeric(chars[9])) {
        return std::string(text.substr(0, ends[9]));
    }
    return std::string(text.substr(0, ends[6]));
}

std::optional<std::string> VelmorFileIndex::title(std::string_view text) {
    const std::vector<std::string_view> lines = linesOf(text);
    return titleAfter(lines, VelmorFrontMatter::read(lines));
}

std::optional<std::string> VelmorFileIndex::shortStatus(std::string_view status) {
    std::string_view piece = status;
    std::size_t start = 0;
    while (start < status.size()) {
        const std::size_t cut = status.find_first_of("(;,", start);
        const std::size_t end = cut == std::string_view::npos ? status.size() : cut;
        if (end > start) {
            piece = status.substr(start, end - start);
            break;
        }
        start = end + 1;
    }
    const std::string_view t = VelmorMarkdown::trimmed(piece);
    if (t.empty()) return std::nullopt;
    // The first 20 characters, never cutting one in half.
    std::size_t at = 0;
    for (int n = 0; n < 20 && at < t.size(); ++n) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(t.data()), at, t.size(), c);
    }
    return std::string(t.substr(0, at));
}

void VelmorFileIndex::sort(std::vector<VelmorFileRow>& rows) {
    // The order is worked out over indices, so that each row, a handful of strings, moves once.
    std::vector<std::size_t> order(rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(), [&rows](std::size_t ia, std::size_t ib) {
        const VelmorFileRow& a = rows[ia];
        const VelmorFileRow& b = rows[ib];
        if (a.date != b.date) return a.date > b.date;
        return a.ref.path > b.ref.path;
    });
    std::vector<VelmorFileRow> sorted;
    sorted.reserve(rows.size());
    for (std::size_t i : order) sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

VelmorFileRow VelmorFileIndex::row(std::string_view text, VelmorDocRef ref, std::string folder, Chip chip,
                                   std::optional<std::int64_t> mtime) {
    RowScratch scratch;
    return rowWith(scratch, text, std::move(ref), std::move(folder), chip, [mtime] { return mtime; });
}

std::vector<VelmorFileGroup> VelmorFileIndex::velmor(const std::string& root) {
    return walk(root).groups;
}

VelmorFileWalk VelmorFileIndex::walk(const std::string& root) {
    VelmorFileWalk result;
    std::map<std::string, std::vector<VelmorFileRow>> byKey;
    // A depth-first walk by directory descriptors: each folder is opened relative to its parent
    // without following a link, entry types come from the listing, and each file is opened
    // relative to its folder, so nothing is looked up twice and no link can lead the walk out.
    // A folder is listed whole when it is entered; only the folders on the current path stay
    // open, and no more than kHeldFolders of them: an older one is closed and opened again from
    // the root when the walk comes back to it. A wide or deep tree thus never runs the process
    // out of descriptors.
    struct Folder {
        int fd = -1;      // -1 while closed to spare descriptors
        std::string rel;  // "" for the root
        std::vector<std::string> subs;
        std::size_t next = 0;
    };
    const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) {
        if (shortOfResources(errno)) result.unread = 1;
        return result;
    }
    std::vector<Folder> path;
    std::size_t firstHeld = 1;  // the lowest folder above the root that may still be open
    // Lists a folder whose descriptor was just opened (the descriptor goes with the listing),
    // reading its files and noting its sub-folders; false when it cannot be listed. The files are
    // read as they are listed, on this thread: reading is mostly system calls on one descriptor
    // table, which helper threads only contend for.
    std::vector<char> listing(kListing);
    HeadBuffer head;
    RowScratch scratch;
    const auto enter = [&](int fd, std::string rel) {
        Folder folder{fd, std::move(rel), {}, 0};
        // Every file of a folder falls in the same group and sub-folder.
        const std::size_t slash = folder.rel.find('/');
        const std::string key = folder.rel.empty() ? kRootFiles : folder.rel.substr(0, slash);
        const std::string sub = slash == std::string::npos ? std::string() : folder.rel.substr(slash + 1);
        const Chip chip = chipOf(key);
        std::vector<VelmorFileRow>* rows = nullptr;
        const bool listed = forEachEntry(fd, listing, [&](const char* entry, unsigned char type) {
            const std::string_view name = entry;
            if (name.empty() || name.front() == '.') return;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, entry, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            if (type == DT_DIR) {
                if (!skipped(name)) folder.subs.emplace_back(name);
                return;
            }
            if (type != DT_REG || !markdownName(name)) return;
            std::string relPath;
            relPath.reserve(folder.rel.size() + 1 + name.size());
            if (!folder.rel.empty()) relPath.append(folder.rel).push_back('/');
            relPath.append(name);
            // Opened without a status call: the listing said it is a regular file, a read by
            // offset refuses a FIFO or socket put in its place, and the status is asked for
            // only when the row needs the file's date.
            const int file = ::openat(fd, entry, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            std::string_view text;
            if (file >= 0) {
                text = readHead(file, chip, head);
            } else if (shortOfResources(errno)) {
                ++result.unread;
            }
            if (!rows) rows = &byKey[key];
            rows->push_back(rowWith(scratch, text, VelmorDocRef{std::nullopt, std::move(relPath)}, sub, chip,
                                    [file]() -> std::optional<std::int64_t> {
                                        struct stat st {};
                                        if (file < 0 || ::fstat(file, &st) != 0 || !S_ISREG(st.st_mode))
                                            return std::nullopt;
                                        return st.st_mtim.tv_sec;
                                    }));
            if (file >= 0) ::close(file);
        });
        if (!listed) {
            ++result.unread;
            return false;
        }
        path.push_back(std::move(folder));
        return true;
    };
    if (!enter(top, "")) {
        ::close(top);
        return result;
    }
    while (!path.empty()) {
        Folder& here = path.back();
        if (here.next == here.subs.size()) {
            if (here.fd >= 0) ::close(here.fd);
            path.pop_back();
            firstHeld = std::min(firstHeld, std::max<std::size_t>(path.size(), 1));
            continue;
        }
        const std::string& name = here.subs[here.next++];
        if (here.fd < 0) {
            here.fd = reopenBelow(path.front().fd, here.rel);
            if (here.fd >= 0) firstHeld = path.size() - 1;
            if (here.fd < 0) {
                // Gone or swapped for a link meanwhile: its sub-folders go with it.
                if (shortOfResources(errno)) result.unread += here.subs.size() - here.next + 1;
                here.next = here.subs.size();
                continue;
            }
        }
        const int fd = openFolderAt(here.fd, name.c_str());
        if (fd < 0) {
            if (shortOfResources(errno)) ++result.unread;
            continue;
        }
        std::string rel = here.rel.empty() ? name : here.rel + "/" + name;
        // Keep at most kHeldFolders open below the root: close the oldest before going deeper.
        if (path.size() - firstHeld + 1 > kHeldFolders) {
            Folder& oldest = path[firstHeld];
            if (oldest.fd >= 0) ::close(oldest.fd);
            oldest.fd = -1;
            ++firstHeld;
        }
        if (!enter(fd, std::move(rel))) ::close(fd);
    }
    std::vector<std::string> keys;
    for (const auto& [key, rows] : byKey) keys.push_back(key);
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        const int ra = rank(a);
        const int rb = rank(b);
        return ra != rb ? ra < rb : a < b;
    });
    for (const std::string& key : keys) {
        std::vector<VelmorFileRow> rows = std::move(byKey[key]);
        sort(rows);
        result.groups.push_back(VelmorFileGroup{"velmor:" + key, key, std::move(rows), std::nullopt});
    }
    return result;
}

std::vector<VelmorFileGroup> VelmorFileIndex::otherRepos(
    const std::vector<std::pair<std::string, std::string>>& repos) {
    std::vector<VelmorFileGroup> groups;
    for (const auto& [name, url] : repos) {
        if (skipped(name)) continue;
        // The repo and every folder on the way to a listed place are opened without following a
        // link, so nothing whose real place is outside the repo is listed.
        const int repo = ::open(url.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (repo < 0) continue;
        std::vector<VelmorFileRow> rows;
        HeadBuffer head;
        RowScratch scratch;
        std::vector<char> listing(kListing);
        // One Markdown file of an open folder: a regular file by its own entry, never a link.
        const auto addFile = [&](int dirfd, const std::string& file, const std::string& folder, Chip chip) {
            if (file.empty() || file.front() == '.' || !markdownName(file)) return;
            struct stat st {};
            if (::fstatat(dirfd, file.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return;
            const std::int64_t mtime = st.st_mtim.tv_sec;
            const int fd = ::openat(dirfd, file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
            const std::string_view text = fd >= 0 ? readHead(fd, chip, head) : std::string_view();
            if (fd >= 0) ::close(fd);
            rows.push_back(rowWith(scratch, text,
                                   VelmorDocRef{name, folder.empty() ? file : folder + "/" + file}, folder,
                                   chip, [mtime] { return std::optional<std::int64_t>(mtime); }));
        };
        const auto listFolder = [&](int dirfd, const std::string& folder, Chip chip) {
            std::vector<std::string> names;
            forEachEntry(dirfd, listing, [&](const char* n, unsigned char) { names.emplace_back(n); });
            for (const std::string& n : names) addFile(dirfd, n, folder, chip);
        };
        listFolder(repo, "", Chip::None);
        const int docs = openFolderAt(repo, "docs");
        if (docs >= 0) {
            addFile(docs, "standing.md", "docs", Chip::None);
            for (const auto& [place, chip] :
                 {std::pair{"briefs", Chip::Status}, std::pair{"reports", Chip::ReadBack},
                  std::pair{"decisions", Chip::Status}}) {
                const int fd = openFolderAt(docs, place);
                if (fd < 0) continue;
                listFolder(fd, std::string("docs/") + place, chip);
                ::close(fd);
            }
            ::close(docs);
        }
        ::close(repo);
        if (rows.empty()) continue;
        sort(rows);
        groups.push_back(VelmorFileGroup{"repo:" + name, name, std::move(rows), name});
    }
    return groups;
}

std::vector<VelmorFileGroup> VelmorFileIndex::filter(const std::vector<VelmorFileGroup>& groups,
                                                     std::string_view query) {
    const std::string q = lower(VelmorMarkdown::trimmed(query));
    if (q.empty()) return groups;
    std::vector<VelmorFileGroup> out;
    for (const VelmorFileGroup& g : groups) {
        const bool groupHit = holds(g.title, q);
        VelmorFileGroup kept{g.id, g.title, {}, g.repo};
        for (const VelmorFileRow& r : g.rows) {
            if (groupHit || holds(r.title, q) || holds(r.ref.path, q) || (r.chip && holds(*r.chip, q))) {
                kept.rows.push_back(r);
            }
        }
        if (!kept.rows.empty()) out.push_back(std::move(kept));
    }
    return out;
}

}  // namespace velmor
