#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <deque>

#include "shared/files/PrivateFiles.h"
#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardText.h"

namespace velmor::GuardRules {

using namespace guardtext;

namespace {

constexpr int kMaxLinks = 40;

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

// Walks `path` (absolute) as the kernel does for a write: each existing component's links
// followed, the last one's too even when it points at nothing yet, ".." taken after the link
// before it. Past the first missing component the rest is taken as written.
std::optional<std::string> walk(const std::string& path) {
    std::deque<std::string> parts;
    for (auto part : splitDroppingEmpty(path, '/')) parts.emplace_back(part);
    std::string at = "/";
    bool missing = false;
    int links = 0;
    while (!parts.empty()) {
        std::string part = std::move(parts.front());
        parts.pop_front();
        if (part == ".") continue;
        if (part == "..") {
            at = parentOf(at);
            continue;
        }
        std::string next = at == "/" ? "/" + part : at + "/" + part;
        if (missing) {
            at = std::move(next);
            continue;
        }
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            // Nothing there (or nothing this process may see): the write makes it as named.
            missing = true;
            at = std::move(next);
            continue;
        }
        if (!S_ISLNK(st.st_mode)) {
            at = std::move(next);
            continue;
        }
        // Links in /proc and /dev/fd name another process's places (the writer's own root, working
        // folder or open files), which this process cannot read for it.
        if (startsWith(next, "/proc/") || startsWith(next, "/dev/fd/") || next == "/dev/fd")
            return std::nullopt;
        if (++links > kMaxLinks) return std::nullopt;
        std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 4096) + 1, '\0');
        ssize_t got = ::readlink(next.c_str(), target.data(), target.size());
        if (got < 0 || static_cast<std::size_t>(got) >= target.size()) return std::nullopt;
        target.resize(static_cast<std::size_t>(got));
        if (target.empty()) return std::nullopt;
        std::deque<std::string> inserted;
        for (auto piece : splitDroppingEmpty(target, '/')) inserted.emplace_back(piece);
        parts.insert(parts.begin(), inserted.begin(), inserted.end());
        if (startsWith(target, "/")) at = "/";
    }
    return at;
}

}  // namespace

std::vector<std::string> landings(std::string_view path, std::string_view cwd, std::string_view home,
                                  bool& unreadable) {
    const std::string written = absoluteOf(path, cwd, home);
    std::vector<std::string> out;
    // ".." taken as written (after the link before it) and as a program that tidies the path first.
    for (const auto& form : {written, fold(written)}) {
        auto landed = walk(form);
        if (!landed) {
            unreadable = true;
            continue;
        }
        if (std::find(out.begin(), out.end(), *landed) == out.end()) out.push_back(*landed);
    }
    return out;
}

std::optional<std::string> leavesWriteRoots(const std::vector<std::string>& paths, std::string_view cwd,
                                            std::string_view home, const std::vector<std::string>& roots) {
    if (roots.empty()) return std::nullopt;
    std::vector<std::string> realRoots;
    for (const auto& root : roots) {
        realRoots.push_back(fold(root));
        realRoots.push_back(realOfLongestPart(fold(root)));
    }
    for (const auto& path : paths) {
        bool unreadable = false;
        auto landed = landings(path, cwd, home, unreadable);
        if (unreadable) return fold(absoluteOf(path, cwd, home));
        for (const auto& place : landed) {
            bool inside = false;
            for (const auto& root : realRoots) inside = inside || under(place, root);
            if (!inside) return place;
        }
    }
    return std::nullopt;
}

namespace {

// The value of core.hooksPath in a git settings text, or nothing.
std::optional<std::string> hooksPathIn(std::string_view text) {
    bool core = false;
    std::optional<std::string> found;
    for (auto line : splitDroppingEmpty(text, '\n')) {
        auto start = line.find_first_not_of(" \t\r");
        if (start == std::string_view::npos) continue;
        line = line.substr(start);
        if (line.front() == '[') {
            auto end = line.find(']');
            core = end != std::string_view::npos && asciiLower(line.substr(1, end - 1)) == "core";
            continue;
        }
        auto eq = line.find('=');
        if (!core || eq == std::string_view::npos) continue;
        auto key = line.substr(0, eq);
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) key.remove_suffix(1);
        if (asciiLower(key) != "hookspath") continue;
        std::string value;
        bool quoted = false;
        for (char c : line.substr(eq + 1)) {
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            if (!quoted && (c == '#' || c == ';')) break;
            value.push_back(c);
        }
        auto first = value.find_first_not_of(" \t\r");
        auto last = value.find_last_not_of(" \t\r");
        found = first == std::string::npos ? std::string() : value.substr(first, last - first + 1);
    }
    return found;
}

// The hooks folder (real path) that the settings of the repository whose top is `top` name in
// core.hooksPath; `dotGit` is its ".git" entry, `st` that entry's lstat.
std::optional<std::string> hooksFolderOf(const std::string& top, const std::string& dotGit,
                                         const struct stat& st, std::string_view home) {
    std::string gitFolder = dotGit;
    if (S_ISREG(st.st_mode)) {
        auto pointer = readFileLimited(dotGit, 4096);
        if (!pointer || !startsWith(*pointer, "gitdir:")) return std::nullopt;
        std::string target(*pointer, 7);
        auto first = target.find_first_not_of(" \t");
        auto last = target.find_last_not_of(" \t\r\n");
        if (first == std::string::npos) return std::nullopt;
        target = target.substr(first, last - first + 1);
        gitFolder = startsWith(target, "/") ? target : top + "/" + target;
    } else if (!S_ISDIR(st.st_mode)) {
        return std::nullopt;
    }
    auto settings = readFileLimited(gitFolder + "/config", 1024 * 1024);
    if (!settings) return std::nullopt;
    auto hooks = hooksPathIn(*settings);
    if (!hooks || hooks->empty()) return std::nullopt;
    // git reads a relative hooks folder from the top of the work tree, and "~/" as home.
    return realOfLongestPart(fold(absoluteOf(*hooks, top, home)));
}

}  // namespace

bool inGitPlaces(std::string_view path, std::string_view home) {
    // One walk up, two looks per folder, ending at the top of the repository that holds the path.
    std::string at(path);
    while (at.size() > 1) {
        at = parentOf(at);
        if (at == "/") break;
        if (looksLikeGitFolder(at)) return true;
        const std::string dotGit = at + "/.git";
        struct stat st {};
        if (::lstat(dotGit.c_str(), &st) != 0) continue;
        auto hooks = hooksFolderOf(at, dotGit, st, home);
        return hooks && under(path, *hooks);
    }
    return false;
}

std::string outsideWriteRootsDeny(std::string_view place) {
    return "Velmor lets your AI write only in the folders of this work, and " + std::string(place) +
           " lies outside them. Nothing was changed.";
}

}  // namespace velmor::GuardRules
