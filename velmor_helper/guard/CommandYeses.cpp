/*
 * Decides whether a yes given earlier for a command still covers a new request. hashes() digests
 * the files that the command's words point to, and folderPrint() boils whole folder trees down to
 * one digest of their entries' metadata. yesMatches() computes both afresh and compares them with
 * the values kept in the yes, so a change to the format of either makes kept yeses stop matching.
 * Whatever cannot be read or printed in full counts as no match.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>

#include "shared/files/UniqueFd.h"
#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardTables.h"
#include "velmor_helper/guard/GuardText.h"
#include "velmor_helper/guard/Sha256Stream.h"

namespace velmor::GuardRules {

using namespace guardtext;

namespace {

constexpr std::size_t kMaxHashedBytes = 1048576;
constexpr std::size_t kMaxPrintNames = 100000;

}  // namespace

// Gives a hex digest, or a word in its place: "missing" when nothing is there, "odd" for what
// cannot be digested. "missing" compares like a digest, so a file that was absent and still is
// agrees, while yesMatches() refuses on "odd".
std::string hashFile(const std::string& path) {
    // O_NOFOLLOW makes a link in last place fail to open and come out as "odd". O_NONBLOCK keeps
    // the open from hanging on a pipe that has no writer; the regular-file check below then turns
    // the pipe away.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return errno == ENOENT ? "missing" : "odd";
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size > static_cast<off_t>(kMaxHashedBytes))
        return "odd";
    Sha256Stream sha;
    std::size_t total = 0;
    char buffer[65536];
    while (total <= kMaxHashedBytes) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        sha.add(std::string_view(buffer, static_cast<std::size_t>(got)));
        total += static_cast<std::size_t>(got);
    }
    return sha.hexDigest();
}

std::map<std::string, std::string> hashes(const std::vector<std::string>& words, const std::string& folder) {
    auto program = programWords(words);
    std::string familyText = GuardTables::family(program).value_or("");
    auto defining = GuardTables::definingFiles(familyText);
    std::vector<std::string> files;
    for (const auto& name : defining) files.push_back(folder + "/" + name);
    auto home = guardHomeFolder();
    for (const auto& word : program) {
        std::string_view text = word;
        // An option may carry a path after its equals sign: `--file=a/b.txt` is looked up as
        // `a/b.txt`. An option without one is looked up whole.
        if (startsWith(text, "-")) {
            auto eq = text.find('=');
            if (eq != std::string_view::npos) text = text.substr(eq + 1);
        }
        if (text.empty()) continue;
        auto r = resolve(text, folder, home);
        struct stat st {};
        // A word that names nothing on disk adds no entry. If such a file appears later, the map
        // gains a key and no longer equals the kept one.
        if (::lstat(r.real.c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode))
            files.push_back(r.real);
        else if (r.real != folder)
            for (const auto& name : defining) files.push_back(r.real + "/" + name);
    }
    std::map<std::string, std::string> out;
    for (const auto& file : files) out[file] = hashFile(file);
    return out;
}

// The change time is here because a program can set the modification time back after an edit, but
// not the change time through the same call. Access time is left out, so merely reading a file
// does not alter the print.
std::string entryLine(const struct stat& s) {
    return std::to_string(static_cast<unsigned long long>(s.st_mode)) + " " +
           std::to_string(static_cast<unsigned long long>(s.st_ino)) + " " +
           std::to_string(static_cast<unsigned long long>(s.st_dev)) + " " +
           std::to_string(s.st_ctim.tv_sec) + "." + std::to_string(s.st_ctim.tv_nsec) + " " +
           std::to_string(s.st_mtim.tv_sec) + "." + std::to_string(s.st_mtim.tv_nsec) + " " +
           std::to_string(static_cast<long long>(s.st_size));
}

// Gives nothing when an entry cannot be read, when there are too many names or when time runs out,
// so a partial print never leaves here. The set sorts the roots, which makes their order in the
// argument irrelevant.
std::optional<std::string> folderPrint(const std::vector<std::string>& roots) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    std::set<std::string> unique;
    for (const auto& root : roots) unique.insert(realOfLongestPart(fold(root)));
    // A root inside another is printed once, as the outer one. Exact letters: a differently
    // spelt folder is another folder here.
    std::vector<std::string> kept;
    for (const auto& root : unique) {
        bool covered = false;
        for (const auto& other : unique) {
            if (other == root) continue;
            // The added slash keeps siblings apart: `/a/bc` is not inside `/a/b`. The root folder
            // needs its own test, as adding a slash to it would give `//`.
            if (other == "/" || startsWith(root, other + "/")) covered = true;
        }
        if (!covered) kept.push_back(root);
    }
    Sha256Stream sha;
    std::size_t names = 0;
    std::string line;
    for (const auto& root : kept) {
        struct stat st {};
        if (::lstat(root.c_str(), &st) != 0) return std::nullopt;
        sha.add("root " + root + " " + entryLine(st) + "\n");
        if (!S_ISDIR(st.st_mode)) continue;
        std::vector<std::string> stack = {root};
        while (!stack.empty()) {
            std::string folder = std::move(stack.back());
            stack.pop_back();
            int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0) return std::nullopt;
            // On success the stream owns the descriptor and closedir() closes it; only on failure
            // must it be closed by hand.
            DIR* dir = ::fdopendir(fd);
            if (!dir) {
                ::close(fd);
                return std::nullopt;
            }
            std::vector<std::string> entries;
            errno = 0;
            while (auto* entry = ::readdir(dir)) {
                std::string_view name = entry->d_name;
                if (name == "." || name == "..") continue;
                // The count runs across all roots: 100000 names are allowed and the next one ends
                // the print.
                if (++names > kMaxPrintNames) {
                    ::closedir(dir);
                    return std::nullopt;
                }
                entries.emplace_back(name);
            }
            if (std::chrono::steady_clock::now() > deadline) {
                ::closedir(dir);
                return std::nullopt;
            }
            // readdir() promises no order, so without sorting the same tree could give different
            // prints.
            std::sort(entries.begin(), entries.end());
            std::string base = folder == "/" ? std::string() : folder;
            for (const auto& name : entries) {
                struct stat es {};
                // Links are described as themselves and not followed, so the walk cannot leave the
                // tree or loop through one.
                if (::fstatat(::dirfd(dir), name.c_str(), &es, AT_SYMLINK_NOFOLLOW) != 0) {
                    ::closedir(dir);
                    return std::nullopt;
                }
                line.clear();
                line.append(base).append("/").append(name).append(" ").append(entryLine(es)).append("\n");
                sha.add(line);
                if (S_ISDIR(es.st_mode)) stack.push_back(base + "/" + name);
            }
            ::closedir(dir);
        }
    }
    return sha.hexDigest();
}

// The shell may replace these characters with other text when the command runs, so the words alone
// would not fix what the yes covers.
bool grantable(const std::vector<std::string>& words) {
    for (const auto& w : words)
        if (w.find_first_of("$*?[") != std::string::npos) return false;
    return true;
}

bool yesMatches(const CommandYes& yes, const GuardRequest& request, const GuardContext& context) {
    // Each folder writable now must have been among the yes's roots; roots in the yes that are no
    // longer writable do no harm.
    for (const auto& root : context.writeRoots)
        if (std::find(yes.roots.begin(), yes.roots.end(), root) == yes.roots.end()) return false;
    if (!request.command) return false;
    auto expanded = expandHome(*request.command, context.home);
    auto command = commandWords(expanded);
    auto shell = shellWords(expanded);
    // Both readings must come to exactly one command, so a yes for one command does not stretch to
    // another chained to it.
    if (command.size() != 1 || shell.size() != 1) return false;
    const auto& words = shell.front();
    if (words != yes.words) return false;
    for (const auto& w : words)
        if (startsWith(w, ">") || startsWith(w, "<")) return false;
    // Exact letters: a yes for one folder does not cover a differently spelt one.
    if (realOfLongestPart(fold(request.cwd)) != yes.folder) return false;
    auto now = hashes(words, yes.folder);
    for (const auto& [path, digest] : now)
        if (digest == "odd") return false;
    // The maps must agree in paths as well as digests, so a file that was added or dropped also
    // ends the match.
    if (now != yes.hashes) return false;
    if (yes.print.empty()) return false;
    // Left to the end because it walks whole trees and may take seconds, while the checks above
    // settle most differences sooner.
    auto print = folderPrint(yes.roots);
    return print && *print == yes.print;
}

}  // namespace velmor::GuardRules
