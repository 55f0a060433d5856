#include "Velmor/files/VelmorFileIndex.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <map>

#include "Velmor/docs/VelmorDocAction.h"
#include "Velmor/docs/VelmorFrontMatter.h"
#include "Velmor/docs/VelmorMarkdown.h"
#include "shared/text/UnicodeText.h"
#include "shared/text/Utf8.h"
#include "shared/time/WireDate.h"
#include "shared/text/LineFeeds.h"

namespace velmor {

namespace fs = std::filesystem;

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
    const std::string l = lower(name);
    return l.size() >= 3 && l.substr(l.size() - 3) == ".md" && l.rfind(".env", 0) != 0;
}

int rank(const std::string& key) {
    for (std::size_t i = 0; i < kOrder.size(); ++i) {
        if (kOrder[i] == key) return static_cast<int>(i);
    }
    return key == VelmorFileIndex::kRootFiles ? 11 : 10;
}

std::optional<std::int64_t> mtimeOf(const fs::directory_entry& entry) {
    std::error_code ec;
    const auto t = entry.last_write_time(ec);
    if (ec) return std::nullopt;
    const auto sys = std::chrono::file_clock::to_sys(t);
    return std::chrono::duration_cast<std::chrono::seconds>(sys.time_since_epoch()).count();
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

// A regular file that is not a link, by its own entry.
bool plainFile(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    return !ec && fs::is_regular_file(st);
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

}  // namespace

bool VelmorFileIndex::skipped(std::string_view folderName) {
    return std::find(kSkip.begin(), kSkip.end(), folderName) != kSkip.end();
}

std::string VelmorFileIndex::readText(const std::string& path) {
    return readAt(AT_FDCWD, path.c_str(), nullptr);
}

std::optional<std::string> VelmorFileIndex::day(std::string_view text) {
    std::vector<UChar32> chars;
    std::vector<std::size_t> ends;
    std::size_t at = 0;
    while (at < text.size() && chars.size() < 10) {
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), at, text.size(), c);
        chars.push_back(c);
        ends.push_back(at);
    }
    if (chars.size() < 7) return std::nullopt;
    for (int i : {0, 1, 2, 3, 5, 6}) {
        if (!isNumeric(chars[static_cast<std::size_t>(i)])) return std::nullopt;
    }
    if (chars[4] != '-') return std::nullopt;
    if (chars.size() >= 10 && chars[7] == '-' && isNumeric(chars[8]) && isNumeric(chars[9])) {
        return std::string(text.substr(0, ends[9]));
    }
    return std::string(text.substr(0, ends[6]));
}

std::optional<std::string> VelmorFileIndex::title(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t nl = text.find('\n', start);
        lines.push_back(
            text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    std::size_t first = 0;
    // The one front-matter reader decides where the body starts.
    if (const std::optional<VelmorFrontMatter> fm = VelmorFrontMatter::read(lines)) first = fm->closing + 1;
    bool fence = false;
    for (std::size_t i = first; i < lines.size(); ++i) {
        const std::string_view t = VelmorMarkdown::trimmed(lines[i]);
        if (t.substr(0, 3) == "```" || t.substr(0, 3) == "~~~") {
            fence = !fence;
            continue;
        }
        if (fence || t.substr(0, 2) != "# ") continue;
        const std::string_view rest = VelmorMarkdown::trimmed(t.substr(2));
        if (!rest.empty()) return std::string(rest);
    }
    return std::nullopt;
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
    std::stable_sort(rows.begin(), rows.end(), [](const VelmorFileRow& a, const VelmorFileRow& b) {
        if (a.date != b.date) return a.date > b.date;
        return a.ref.path > b.ref.path;
    });
}

VelmorFileRow VelmorFileIndex::row(std::string_view text, VelmorDocRef ref, std::string folder, Chip chip,
                                   std::optional<std::int64_t> mtime) {
    const std::optional<VelmorFrontMatter> fm = VelmorFrontMatter::read(text);
    const std::string_view path = ref.path;
    const std::string_view name =
        path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    VelmorFileRow r;
    for (const char* key : {"updated", "date"}) {
        if (!fm) break;
        if (const auto v = fm->value(key)) {
            if (const auto d = day(*v)) {
                r.date = *d;
                break;
            }
        }
    }
    if (r.date.empty()) r.date = day(name).value_or("");
    if (r.date.empty() && mtime) {
        r.date = wire::dayKey(std::chrono::system_clock::time_point(std::chrono::seconds(*mtime)));
    }
    const std::optional<std::string> status = fm ? fm->value("status") : std::nullopt;
    if (chip == Chip::ReadBack) {
        r.chip = VelmorDocAction::readBack(text) ? "read back" : "not read back";
    } else if (chip == Chip::Status && status) {
        r.chip = shortStatus(*status);
    }
    r.title = title(text).value_or(std::string(name.substr(0, name.size() >= 3 ? name.size() - 3 : 0)));
    if (chip == Chip::Status) r.status = status;
    r.ref = std::move(ref);
    r.folder = std::move(folder);
    return r;
}

std::vector<VelmorFileGroup> VelmorFileIndex::velmor(const std::string& root) {
    std::map<std::string, std::vector<VelmorFileRow>> byKey;
    // A walk by directory descriptors: each folder is opened relative to its parent without
    // following a link, entry types come from the listing, and each file is opened relative to
    // its folder, so nothing is looked up twice and no link can lead the walk out.
    struct Folder {
        int fd;
        std::string rel;  // "" for the root
    };
    const int top = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return {};
    std::vector<Folder> stack{{top, ""}};
    while (!stack.empty()) {
        const Folder folder = stack.back();
        stack.pop_back();
        DIR* dir = ::fdopendir(folder.fd);
        if (!dir) {
            ::close(folder.fd);
            continue;
        }
        while (const dirent* e = ::readdir(dir)) {
            const std::string_view name = e->d_name;
            if (name.empty() || name.front() == '.') continue;
            unsigned char type = e->d_type;
            if (type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(folder.fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
            }
            const std::string rel =
                folder.rel.empty() ? std::string(name) : folder.rel + "/" + std::string(name);
            if (type == DT_DIR) {
                if (skipped(name)) continue;
                const int fd =
                    ::openat(folder.fd, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (fd >= 0) stack.push_back({fd, rel});
                continue;
            }
            if (type != DT_REG || !markdownName(name)) continue;
            std::optional<std::int64_t> mtime;
            std::string text = readAt(folder.fd, e->d_name, &mtime);
            const std::size_t slash = rel.find('/');
            const std::string key = slash == std::string::npos ? kRootFiles : rel.substr(0, slash);
            std::string sub;
            if (slash != std::string::npos) {
                const std::size_t last = rel.rfind('/');
                if (last > slash) sub = rel.substr(slash + 1, last - slash - 1);
            }
            byKey[key].push_back(row(text, VelmorDocRef{std::nullopt, rel}, sub, chipOf(key), mtime));
        }
        ::closedir(dir);
    }
    std::vector<std::string> keys;
    for (const auto& [key, rows] : byKey) keys.push_back(key);
    std::stable_sort(keys.begin(), keys.end(), [](const std::string& a, const std::string& b) {
        const int ra = rank(a);
        const int rb = rank(b);
        return ra != rb ? ra < rb : a < b;
    });
    std::vector<VelmorFileGroup> groups;
    for (const std::string& key : keys) {
        std::vector<VelmorFileRow> rows = std::move(byKey[key]);
        sort(rows);
        groups.push_back(VelmorFileGroup{"velmor:" + key, key, std::move(rows), std::nullopt});
    }
    return groups;
}

std::vector<VelmorFileGroup> VelmorFileIndex::otherRepos(
    const std::vector<std::pair<std::string, std::string>>& repos) {
    std::vector<VelmorFileGroup> groups;
    for (const auto& [name, url] : repos) {
        std::error_code ec;
        const fs::file_status st = fs::symlink_status(url, ec);
        if (skipped(name) || ec || !fs::is_directory(st)) continue;
        std::vector<VelmorFileRow> rows;
        const auto add = [&](const std::string& folder, Chip chip) {
            std::vector<std::string> names;
            std::error_code lec;
            for (fs::directory_iterator d(folder.empty() ? fs::path(url) : fs::path(url) / folder, lec), e;
                 !lec && d != e; d.increment(lec)) {
                names.push_back(d->path().filename().string());
            }
            for (const std::string& n : names) {
                const fs::path full = (folder.empty() ? fs::path(url) : fs::path(url) / folder) / n;
                if (n.empty() || n.front() == '.' || !markdownName(n) || !plainFile(full)) continue;
                std::error_code tec;
                const fs::directory_entry entry(full, tec);
                rows.push_back(row(readText(full.string()),
                                   VelmorDocRef{name, folder.empty() ? n : folder + "/" + n}, folder, chip,
                                   tec ? std::nullopt : mtimeOf(entry)));
            }
        };
        add("", Chip::None);
        const fs::path standing = fs::path(url) / "docs/standing.md";
        if (plainFile(standing)) {
            const fs::directory_entry entry(standing, ec);
            rows.push_back(row(readText(standing.string()), VelmorDocRef{name, "docs/standing.md"}, "docs",
                               Chip::None, mtimeOf(entry)));
        }
        add("docs/briefs", Chip::Status);
        add("docs/reports", Chip::ReadBack);
        add("docs/decisions", Chip::Status);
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
