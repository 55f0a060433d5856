/*
 * Builds a demo folder whose dates fit the current day. make() copies the source into a temporary
 * directory, takes the distance in days from the "updated: " line of now.md, and applies it
 * through shift() to the text and then the names of the files under data. Only the finished copy
 * is renamed to its final place. The date helpers work on whole calendar days, and matches() turns
 * ICU's UTF-16 positions into byte positions for them.
 */
#include "Velmor/folder/VelmorDemo.h"

#include "shared/text/Utf8.h"

#include <sys/stat.h>

#include <unicode/regex.h>
#include <unicode/unistr.h>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "shared/files/PrivateFiles.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

constexpr std::size_t kMaxTextBytes = 64u * 1024u * 1024u;

// Takes exactly yyyy-MM-dd in ASCII digits. The form alone is not enough: 2025-02-30 passes the
// digit checks and is turned down by ok().
std::optional<year_month_day> parseDay(std::string_view s) {
    if (s.size() != 10 || s[4] != '-' || s[7] != '-') return std::nullopt;
    auto num = [&](std::size_t from, std::size_t len) -> std::optional<int> {
        int v = 0;
        for (std::size_t i = from; i < from + len; ++i) {
            if (s[i] < '0' || s[i] > '9') return std::nullopt;
            v = v * 10 + (s[i] - '0');
        }
        return v;
    };
    auto y = num(0, 4), m = num(5, 2), d = num(8, 2);
    if (!y || !m || !d) return std::nullopt;
    year_month_day day{year{*y}, month{static_cast<unsigned>(*m)},
                       std::chrono::day{static_cast<unsigned>(*d)}};
    if (!day.ok()) return std::nullopt;
    return day;
}

std::string formatDay(const year_month_day& d) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u", static_cast<int>(d.year()),
                  static_cast<unsigned>(d.month()), static_cast<unsigned>(d.day()));
    return buf;
}

year_month_day localDay(system_clock::time_point t) {
    std::time_t tt = system_clock::to_time_t(t);
    std::tm tm{};
    ::localtime_r(&tt, &tm);
    // tm counts years from 1900 and months from 0, so 125 and 0 mean January 2025.
    return year_month_day{year{tm.tm_year + 1900}, month{static_cast<unsigned>(tm.tm_mon + 1)},
                          std::chrono::day{static_cast<unsigned>(tm.tm_mday)}};
}

// Every match of `pattern` in `text`, as UTF-8 byte ranges, in order and without overlap.
std::vector<std::pair<std::size_t, std::size_t>> matches(const char* pattern, std::string_view text,
                                                         bool firstOnly) {
    std::vector<std::pair<std::size_t, std::size_t>> out;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The matcher refers to u without copying it, so u has to outlive it.
    std::unique_ptr<icu::RegexMatcher> m(
        new icu::RegexMatcher(icu::UnicodeString::fromUTF8(pattern), u, 0, status));
    if (U_FAILURE(status)) return out;
    // Map UTF-16 offsets back to UTF-8 bytes by counting the prefix.
    auto bytesBefore = [&](int32_t index) {
        // An "é" is one UTF-16 unit but two bytes, so a match at unit 5 behind one "é" starts at
        // byte 6.
        std::string prefix;
        u.tempSubString(0, index).toUTF8String(prefix);
        return prefix.size();
    };
    while (m->find(status) && U_SUCCESS(status)) {
        int32_t s = m->start(status), e = m->end(status);
        std::size_t bs = bytesBefore(s);
        // The second number is the length in bytes, not the end.
        out.emplace_back(bs, bytesBefore(e) - bs);
        if (firstOnly) break;
    }
    return out;
}

Status fsError(const std::error_code& ec, const std::string& what) {
    return Status::fromErrno(ec.value(), what);
}

}  // namespace

std::string VelmorDemo::shift(std::string_view text, int days) {
    std::string out;
    std::size_t at = 0;
    for (auto [start, len] : matches("\\b(20\\d\\d)-(\\d\\d)-(\\d\\d)\\b", text, false)) {
        out.append(text.substr(at, start - at));
        std::string_view match = text.substr(start, len);
        if (auto d = parseDay(match)) {
            // Going through sys_days carries over months and years: 2025-01-30 moved by 3 becomes
            // 2025-02-02.
            out += formatDay(year_month_day{sys_days{*d} + std::chrono::days{days}});
        } else {
            out.append(match);
        }
        at = start + len;
    }
    out.append(text.substr(at));
    return out;
}

Result<std::string> VelmorDemo::make(const std::string& resourcesDir, const std::string& supportDir,
                                     system_clock::time_point today) {
    const std::string source = resourcesDir + "/demo/zazo-ready";
    std::error_code ec;
    // With an empty resourcesDir the source would be an absolute path from the root, so that case
    // is turned away first.
    if (resourcesDir.empty() || !fs::is_directory(source, ec)) return Status::notFound(kNoDemo);
    fs::create_directories(supportDir, ec);
    if (ec) return fsError(ec, "The application's folder could not be made");
    const std::string dest = supportDir + "/" + kFolderName;

    // The new copy is made beside the old one and swapped in at the end.
    std::string work = supportDir + "/.Zazo-XXXXXX";
    // mkdtemp() writes the real name over the X's in work, so cleanup has to be set up after it.
    if (::mkdtemp(work.data()) == nullptr) return Status::fromErrno(errno, "The demo could not be copied");
    // Removes the unfinished copy on every early return below, until its path is cleared at the
    // end.
    struct Cleanup {
        std::string path;
        ~Cleanup() {
            if (!path.empty()) {
                std::error_code ignored;
                fs::remove_all(path, ignored);
            }
        }
    } cleanup{work};
    fs::copy(source, work, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return fsError(ec, "The demo could not be copied");

    int days = 0;
    {
        auto now = readFileLimited(work + "/data/now.md", kMaxTextBytes);
        std::string text = now && isValidUtf8(*now) ? *now : std::string();
        auto ref = matches("(?m)^updated: (\\d{4}-\\d{2}-\\d{2})", text, true);
        if (!ref.empty()) {
            std::string whole = text.substr(ref[0].first, ref[0].second);
            // The match is the whole "updated: 2025-01-06", so the date is its last ten
            // characters.
            if (auto d = parseDay(whole.size() >= 10 ? whole.substr(whole.size() - 10) : whole)) {
                // From 2025-01-06 to 2025-01-20 gives 14; a date after today gives a negative
                // number. Without a usable date days stays 0 and the copy keeps its dates.
                days = static_cast<int>((sys_days{localDay(today)} - sys_days{*d}).count());
            }
        }
    }

    if (days != 0) {
        std::vector<std::string> files;
        fs::recursive_directory_iterator it(work + "/data", ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            std::error_code sec;
            auto st = it->symlink_status(sec);
            // Git's own files are skipped, since changed bytes or names in there would damage the
            // repository.
            if (fs::is_directory(st) && it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            // symlink_status() does not follow links, so links and directories keep their names
            // and nothing is rewritten through a link.
            if (fs::is_regular_file(st)) files.push_back(it->path().string());
        }
        if (ec) return fsError(ec, "The demo could not be read");

        for (const auto& file : files) {
            auto text = readFileLimited(file, kMaxTextBytes);
            // Invalid UTF-8 is left as copied: ICU would put replacement characters in, and the
            // byte positions would no longer fit the text.
            if (!text || !isValidUtf8(*text)) continue;
            std::string moved = shift(*text, days);
            if (moved == *text) continue;
            struct stat st {};
            // Passes on the file's permission bits, so a script stays executable after the
            // rewrite.
            unsigned mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
            if (Status s = writeFileAtomic(file, moved, mode); !s) return s;
        }

        // Every new name is worked out before anything moves: a name may still be held by a file
        // that moves later, and rename() would silently replace it.
        std::map<std::string, std::string> renames;  // old path -> new path
        std::set<std::string> targets;
        for (const auto& file : files) {
            fs::path p(file);
            std::string name = shift(p.filename().string(), days);
            if (name == p.filename().string()) {
                targets.insert(file);
                continue;
            }
            renames[file] = (p.parent_path() / name).string();
        }
        for (const auto& [from, to] : renames) {
            // A name held by a file that moves away is fine: by one day, 2025-01-01.md may take
            // 2025-01-02.md because that one becomes 2025-01-03.md. A directory or link is not in
            // renames, so it counts as staying.
            const bool heldByStayer = fs::exists(fs::symlink_status(to, ec)) && !renames.count(to);
            if (!targets.insert(to).second || heldByStayer) {
                return Status::invalid("Two demo files would get the same name: " +
                                       fs::path(to).filename().string());
            }
        }
        // Two passes: all moving files first get temporary names, which frees every old name, and
        // only then take their new ones. The order within a pass then does not matter.
        std::vector<std::pair<std::string, std::string>> staged;
        int n = 0;
        for (const auto& [from, to] : renames) {
            std::string temp =
                (fs::path(from).parent_path() / (".velmor-shift-" + std::to_string(n++))).string();
            fs::rename(from, temp, ec);
            if (ec) return fsError(ec, "A demo file could not be renamed");
            staged.emplace_back(temp, to);
        }
        for (const auto& [temp, to] : staged) {
            fs::rename(temp, to, ec);
            if (ec) return fsError(ec, "A demo file could not be renamed");
        }
    }

    // symlink_status() also sees a link whose target is gone. The old demo has to go first because
    // rename() does not replace a directory that has content.
    if (fs::exists(fs::symlink_status(dest, ec))) {
        fs::remove_all(dest, ec);
        if (ec) return fsError(ec, "The old demo could not be removed");
    }
    fs::rename(work, dest, ec);
    if (ec) return fsError(ec, "The demo could not be put in place");
    // The copy now lives at dest, so Cleanup has nothing left to remove.
    cleanup.path.clear();
    return dest;
}

}  // namespace velmor
