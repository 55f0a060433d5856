/*
 * Clones a project into a separate copy by running git as a child process, takes two SHA-256
 * prints of the fresh copy, and later compares the copy with them. make asks possible first, then
 * clones, switches to a new branch and takes configDigest and loadedPrint last. planted is handed
 * those prints back, computes them again and answers with a phrase for the first difference.
 * Nothing is remembered between calls, so the caller has to keep the prints. An empty print means
 * unknown, not unchanged.
 */
#include "velmor_helper/work/WorkCopy.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>

#include "shared/files/UniqueFd.h"
#include "shared/text/Utf8.h"
#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardTables.h"
#include "velmor_helper/guard/Sha256Stream.h"

namespace velmor::WorkCopy {

namespace {

constexpr const char* kGit = "/usr/bin/git";

std::string lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Ignores case without building a lowered copy, as loadedPrint asks this for a great many entries:
// "claude.MD" matches "CLAUDE.md".
bool isLoadedName(const std::string& name) {
    for (const auto& loaded : loadedNames()) {
        // std::equal with three iterators reads as many characters from loaded as name has, so the
        // lengths must agree first.
        if (loaded.size() != name.size()) continue;
        if (std::equal(name.begin(), name.end(), loaded.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return true;
    }
    return false;
}

// Resolves links so that paths can be compared as text; a path that cannot be resolved comes back
// unchanged, with no error.
std::string realOr(const std::string& path) {
    char buffer[PATH_MAX];
    if (::realpath(path.c_str(), buffer)) return buffer;
    return path;
}

// lstat does not follow links, so a dangling link counts as existing.
bool exists(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

bool realFolder(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// git accepts -c only ahead of the subcommand, so the fixed options must come first.
std::vector<std::string> withSafe(std::vector<std::string> rest) {
    std::vector<std::string> out = safe();
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

// The whole content of a descriptor hashed; none on a read error.
std::optional<std::string> hashFd(int fd) {
    Sha256Stream hash;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return std::nullopt;
        // A read may return less than a full buffer, so only zero marks the end.
        if (got == 0) break;
        hash.add(std::string_view(buffer, static_cast<std::size_t>(got)));
    }
    return hash.hexDigest();
}

// The error_code overload keeps a failed cleanup from throwing in place of the Failure that make
// is about to return.
void removeAll(const std::string& path) {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

}  // namespace

const std::vector<std::string>& loadedNames() {
    static const std::vector<std::string> names{"CLAUDE.md", "CLAUDE.local.md", "AGENTS.md", ".mcp.json",
                                                ".envrc"};
    return names;
}

const std::vector<std::string>& safe() {
    // protocol.allow sets the default and the narrower protocol.file.allow overrides it, which is
    // what lets make clone from a local path.
    static const std::vector<std::string> options{
        "-c", "core.hooksPath=/dev/null",      "-c", "core.fsmonitor=false",
        "-c", "protocol.allow=never",          "-c", "protocol.file.allow=always",
        "-c", "core.sshCommand=/usr/bin/false"};
    return options;
}

// A program that ran and failed still gives a Ran, so callers test both for an empty result and
// for a non-zero status.
std::optional<Ran> run(const std::string& program, const std::vector<std::string>& arguments,
                       const std::string& folder, const ProgramRun::Environment& environment,
                       double seconds) {
    ProgramRun::Limits limits;
    limits.outBytes = kOutputHead;
    limits.errBytes = 0;
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds));
    auto ran = ProgramRun::run(program, arguments, folder, environment, deadline, limits);
    if (!ran) return std::nullopt;
    return Ran{ran->status, repairUtf8(ran->out)};
}

std::optional<std::string> git() {
    if (::access(kGit, X_OK) == 0) return std::string(kGit);
    return std::nullopt;
}

// Machine-wide and account settings are shut out, leaving the repository's own config and the -c
// options. The prompt and askpass entries make a request for credentials fail instead of waiting
// for an answer.
ProgramRun::Environment environment(const std::string& home) {
    return {{"PATH", "/usr/bin:/bin"},
            {"HOME", home},
            {"GIT_CONFIG_NOSYSTEM", "1"},
            {"GIT_CONFIG_GLOBAL", "/dev/null"},
            {"GIT_TERMINAL_PROMPT", "0"},
            {"GIT_ASKPASS", "/usr/bin/false"},
            {"LC_ALL", "C"}};
}

// Accepts only a project whose .git is a real folder at its root, that borrows nothing from
// another repository and has a commit to clone. A linked worktree, where .git is a file, is turned
// down.
bool possible(const std::string& project, const std::string& home) {
    auto program = git();
    if (!program) return false;
    const std::string root = realOr(project);
    if (!realFolder(root + "/.git")) return false;
    if (exists(root + "/.git/commondir") || exists(root + "/.git/objects/info/alternates")) return false;
    const auto env = environment(home);
    auto head = run(*program, withSafe({"-C", root, "rev-parse", "--verify", "--quiet", "HEAD^{commit}"}),
                    root, env, 2);
    if (!head || head->status != 0) return false;
    auto dirs =
        run(*program,
            withSafe({"-C", root, "rev-parse", "--show-toplevel", "--absolute-git-dir", "--git-common-dir"}),
            root, env, 2);
    if (!dirs || dirs->status != 0) return false;
    std::vector<std::string> lines;
    std::size_t at = 0;
    // For "a\nb\nc\n" the passes start at 0, 2, 4 and 6; the last finds an empty piece, skips it
    // and sets at to 7, which ends the loop.
    while (at <= dirs->output.size()) {
        std::size_t end = dirs->output.find('\n', at);
        if (end == std::string::npos) end = dirs->output.size();
        if (end > at) lines.push_back(dirs->output.substr(at, end - at));
        at = end + 1;
    }
    if (lines.size() != 3) return false;
    // git may give the common folder relative to where it ran, such as ".git", so it is joined to
    // root before the comparison.
    if (lines[2].empty() || lines[2].front() != '/') lines[2] = root + "/" + lines[2];
    for (auto& line : lines) line = realOr(line);
    // git's own view must match the folder checked above; a core.worktree setting, for one, would
    // move the top level elsewhere.
    return lines[0] == root && lines[1] == root + "/.git" && lines[2] == root + "/.git";
}

std::optional<std::string> configDigest(const std::string& folder) {
    UniqueFd fd(::open((folder + "/.git/config").c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return std::nullopt;
    return hashFd(fd.get());
}

// Walks the tree with an explicit stack, turns each entry that matters into a text line and hashes
// the sorted lines. A CLAUDE.md beside .claude/settings.json gives "d .claude", "f
// .claude/settings.json <hex>" and "f CLAUDE.md <hex>". An entry that cannot be read ends the walk
// with no print, so a partial print is never returned.
std::optional<std::string> loadedPrint(const std::string& folder, Until until, bool* late) {
    const auto pastDue = [&] {
        if (!until || std::chrono::steady_clock::now() < *until) return false;
        if (late) *late = true;
        return true;
    };
    if (pastDue()) return std::nullopt;
    UniqueFd top(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!top) return std::nullopt;
    // whole means that each entry below this folder counts, whatever its name; subfolders inherit
    // it.
    struct Pending {
        UniqueFd fd;
        std::string path;
        bool whole;
    };
    std::vector<Pending> stack;
    stack.push_back({std::move(top), "", false});
    std::vector<std::string> lines;
    std::size_t entries = 0;
    while (!stack.empty()) {
        Pending current = std::move(stack.back());
        stack.pop_back();
        // On success the stream owns the descriptor, so the UniqueFd lets go only after the null
        // check: earlier would leak it on failure, and not at all would close it twice.
        DIR* dir = ::fdopendir(current.fd.get());
        if (!dir) return std::nullopt;
        (void)current.fd.release();
        std::unique_ptr<DIR, int (*)(DIR*)> closer(dir, ::closedir);
        const int dirFd = ::dirfd(dir);
        // readdir returns null both at the end and on an error; only errno, zeroed here and tested
        // after the loop, tells them apart.
        errno = 0;
        while (struct dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            if (name == "." || name == "..") continue;
            // The count runs over the whole walk, not one folder, and passing the limit leaves
            // `late` unset.
            if (++entries > kMaxEntries) return std::nullopt;
            if (entries % 256 == 0 && pastDue()) return std::nullopt;
            // Most entries are plain files that matter not at all: the folder listing's own type
            // settles them without a status call.
            const unsigned char type = entry->d_type;
            const std::string path = current.path.empty() ? name : current.path + "/" + name;
            // A file system may report DT_UNKNOWN; such an entry fails this test and is settled by
            // fstatat below.
            if (type == DT_REG && !current.whole && !isLoadedName(name) && !GuardTables::codeRunsLater(path))
                continue;
            struct stat info {};
            if (::fstatat(dirFd, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
            const std::string low = lower(name);
            if (S_ISDIR(info.st_mode)) {
                // The copy's own git folder is checked on its own; one below the top is planted.
                if (low == ".git" && !current.whole && current.path.empty()) continue;
                // A git folder of any other name is read whole as well: git takes it for one by
                // what is in it, not by its name. Its status calls leave errno for readdir's own.
                const int listing = errno;
                const bool claude = low == ".claude" || low == ".git" || current.whole ||
                                    GuardRules::looksLikeGitFolder(folder + "/" + path);
                errno = listing;
                // The folder gets a line of its own, so adding an empty one changes the print too.
                if (claude) lines.push_back("d " + path);
                // Opened relative to the parent and without following links, so a folder swapped
                // for a link since the status call fails here.
                UniqueFd child(
                    ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (!child) return std::nullopt;
                stack.push_back({std::move(child), path, claude});
                continue;
            }
            const bool link = S_ISLNK(info.st_mode);
            if (!(current.whole || isLoadedName(name) || (link && low == ".claude") ||
                  GuardTables::codeRunsLater(path)))
                continue;
            if (link) {
                char target[4096];
                ssize_t got = ::readlinkat(dirFd, name.c_str(), target, 4095);
                lines.push_back("l " + path + " " + (got < 0 ? std::string("?") : std::string(target, got)));
            } else if (S_ISREG(info.st_mode)) {
                if (pastDue()) return std::nullopt;
                // O_NONBLOCK matters if the file has become a pipe since the status call: a plain
                // open would wait for a writer.
                UniqueFd file(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
                if (!file) return std::nullopt;
                auto digest = hashFd(file.get());
                if (!digest) return std::nullopt;
                lines.push_back("f " + path + " " + *digest);
            } else {
                lines.push_back("o " + path);
            }
        }
        if (errno != 0) return std::nullopt;
    }
    // readdir promises no order; sorting makes equal trees give equal prints.
    std::sort(lines.begin(), lines.end());
    Sha256Stream hash;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i) hash.add("\n");
        hash.add(lines[i]);
    }
    return hash.hexDigest();
}

Result<Prints, Failure> make(const std::string& project, const std::string& copy, const std::string& id,
                             const std::string& home) {
    auto program = git();
    if (!program) return Failure{Failure::Kind::noGit, {}};
    if (!possible(project, home)) return Failure{Failure::Kind::notARepo, {}};
    // Must come before the clone: the removeAll calls below would otherwise delete a folder this
    // call did not make.
    if (exists(copy)) return Failure{Failure::Kind::failed, "the copy's folder is taken"};
    const auto env = environment(home);
    const std::string parent = std::filesystem::path(copy).parent_path().string();
    // --no-hardlinks gives the copy object files of its own, and the empty template keeps sample
    // hooks out, which planted's hooks check relies on.
    auto clone =
        run(*program,
            withSafe({"clone", "--quiet", "--no-hardlinks", "--template=", "--", realOr(project), copy}),
            parent, env, 600);
    if (!clone || clone->status != 0) {
        removeAll(copy);
        return Failure{Failure::Kind::failed, "git could not copy the project"};
    }
    auto branch =
        run(*program, withSafe({"-C", copy, "switch", "--quiet", "-c", "velmor-work/" + id}), copy, env, 60);
    // Taken after the switch, so that what git itself wrote while setting up belongs to the
    // baseline.
    auto config = configDigest(copy);
    auto loaded = loadedPrint(copy);
    if (!branch || branch->status != 0 || !config || !loaded) {
        removeAll(copy);
        return Failure{Failure::Kind::failed, "git could not make the copy's branch"};
    }
    return Prints{*config, *loaded};
}

// Runs the cheap checks first and the full walk last. An empty answer also stands for a walk that
// ran out of time, so read `late` before taking it as nothing found.
std::optional<std::string> planted(const std::string& copy, const std::string& own,
                                   const std::vector<std::string>& above,
                                   const std::optional<std::string>& config,
                                   const std::optional<std::string>& loaded, Until until, bool* late) {
    std::vector<std::string> beside;
    if (DIR* dir = ::opendir(own.c_str())) {
        while (struct dirent* entry = ::readdir(dir)) {
            std::string name = entry->d_name;
            if (name != "." && name != ".." && name != "copy" && name != "report.md") beside.push_back(name);
        }
        ::closedir(dir);
    }
    if (!beside.empty()) {
        // Sorted so that the phrase does not depend on the listing's order.
        std::sort(beside.begin(), beside.end());
        return beside.front() + " beside the copy";
    }
    struct stat info {};
    if (::lstat((own + "/report.md").c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return "report.md";
    std::vector<std::string> names = loadedNames();
    std::sort(names.begin(), names.end());
    names.push_back(".claude");
    for (const auto& folder : above)
        for (const auto& name : names)
            if (exists(folder + "/" + name))
                return name + " in " + std::filesystem::path(folder).filename().string();
    if (!realFolder(copy + "/.git")) return ".git";
    auto digest = configDigest(copy);
    // A missing print on either side counts as a change.
    if (!config || !digest || *digest != *config) return "a change to the copy's git settings";
    for (const char* inside : {".git/commondir", ".git/objects/info/alternates", ".git/info/attributes"}) {
        // Claude Code's sandbox leaves empty files where it bind-mounts these read-only; an empty
        // alternates or attributes file changes nothing git loads.
        struct stat found {};
        const std::string path = copy + "/" + inside;
        if (::lstat(path.c_str(), &found) != 0) continue;
        // commondir counts even when empty; the other two count only with content or when they are
        // not regular files.
        const bool inert =
            S_ISREG(found.st_mode) && found.st_size == 0 && std::string_view(inside) != ".git/commondir";
        if (!inert) return std::string(inside);
    }
    if (DIR* hooks = ::opendir((copy + "/.git/hooks").c_str())) {
        bool any = false;
        while (struct dirent* entry = ::readdir(hooks)) {
            std::string name = entry->d_name;
            if (name != "." && name != "..") any = true;
        }
        ::closedir(hooks);
        if (any) return "git hooks";
    }
    bool tooLate = false;
    // Without a stored print the walk is skipped, and the empty result is reported below as
    // something that could not be checked.
    auto print = loaded ? loadedPrint(copy, until, &tooLate) : std::nullopt;
    // Tested before the empty print, or running out of time would be reported as a finding.
    if (tooLate) {
        if (late) *late = true;
        return std::nullopt;
    }
    if (!print) return "something Velmor could not check";
    if (*print != *loaded)
        return "a new or changed CLAUDE.md, AGENTS.md, .mcp.json, .envrc, .claude file or file that makes "
               "code "
               "run later";
    return std::nullopt;
}

}  // namespace velmor::WorkCopy
