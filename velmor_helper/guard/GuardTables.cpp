/*
 * Word lists and text tests that judge commands, paths and tool names. For commands, verb() finds
 * the first word that is no option, using a set from skipping(), and family() builds a grouping
 * name that definingFiles() maps to candidate file names. For paths, codeRunsLater() and
 * secretLooking() compare components without regard to case. For tools, serverWrite() cuts the
 * name into words and looks each one up. The work is on text alone, with no look at the disk, so a
 * result says what a word or path looks like and not what exists. The lists are static locals that
 * stay unchanged after their first use.
 */
#include "velmor_helper/guard/GuardTables.h"

#include <array>

#include "velmor_helper/guard/GuardText.h"

namespace velmor::GuardTables {

using namespace guardtext;

// Options whose value is the next word. The joined form, --git-dir=x, is a single word that verb()
// passes as an ordinary option, so it needs no entry.
const WordSet& gitOptionsWithValue() {
    static const WordSet set = {"-C", "-c", "--git-dir", "--work-tree", "--namespace", "--exec-path"};
    return set;
}

// send-pack and http-push are git's lower-level commands that send commits without the word push.
const WordSet& pushVerbs() {
    static const WordSet set = {"push", "send-pack", "http-push"};
    return set;
}

// Upper case only: httpWriteAt looks up bare words here, and HTTP methods are written that way.
// isWriteMethod is the test that ignores case.
const WordSet& writeMethods() {
    static const WordSet set = {"POST", "PUT", "PATCH", "DELETE"};
    return set;
}

// Also holds the words of pushVerbs, so both lists know send-pack and http-push.
const WordSet& gitBuiltins() {
    static const WordSet set = {"add",
                                "am",
                                "annotate",
                                "apply",
                                "archive",
                                "bisect",
                                "blame",
                                "branch",
                                "bundle",
                                "cat-file",
                                "check-ignore",
                                "checkout",
                                "cherry",
                                "cherry-pick",
                                "clean",
                                "clone",
                                "commit",
                                "config",
                                "count-objects",
                                "describe",
                                "diff",
                                "difftool",
                                "fetch",
                                "for-each-ref",
                                "format-patch",
                                "fsck",
                                "gc",
                                "grep",
                                "help",
                                "init",
                                "log",
                                "ls-files",
                                "ls-remote",
                                "ls-tree",
                                "merge",
                                "merge-base",
                                "mergetool",
                                "mv",
                                "notes",
                                "pull",
                                "push",
                                "range-diff",
                                "rebase",
                                "reflog",
                                "remote",
                                "reset",
                                "restore",
                                "rev-list",
                                "rev-parse",
                                "revert",
                                "rm",
                                "shortlog",
                                "show",
                                "show-ref",
                                "sparse-checkout",
                                "stash",
                                "status",
                                "submodule",
                                "switch",
                                "tag",
                                "version",
                                "whatchanged",
                                "worktree",
                                "send-pack",
                                "http-push",
                                "hash-object",
                                "update-index",
                                "write-tree",
                                "commit-tree",
                                "update-ref",
                                "symbolic-ref",
                                "var",
                                "verify-commit",
                                "verify-tag",
                                "filter-branch",
                                "prune",
                                "repack"};
    return set;
}

// Plain host names with no scheme, port or path. A service that hands out its index and its files
// from different hosts needs both, as pypi.org and files.pythonhosted.org show.
const std::vector<std::string>& starterRegistries() {
    static const std::vector<std::string> hosts = {"registry.npmjs.org",
                                                   "registry.yarnpkg.com",
                                                   "pypi.org",
                                                   "files.pythonhosted.org",
                                                   "index.crates.io",
                                                   "static.crates.io",
                                                   "crates.io",
                                                   "rubygems.org",
                                                   "proxy.golang.org",
                                                   "sum.golang.org",
                                                   "repo.maven.apache.org",
                                                   "repo1.maven.org",
                                                   "registry-1.docker.io",
                                                   "formulae.brew.sh"};
    return hosts;
}

// For each skip kind, the options that take the next word as their value. An option missing from
// its set is treated as standing alone, and its value would then be taken for the verb.
const WordSet& skipping(VerbSkip skip) {
    // The position in this array is the enum's number, so the sets must stand in the order of the
    // enumerators, and a new kind needs its set at the same place. Too few sets would still
    // compile and leave the last kinds empty; too many would not compile.
    static const std::array<WordSet, static_cast<int>(VerbSkip::Count)> sets = {
        WordSet{},
        gitOptionsWithValue(),
        WordSet{"-n", "--namespace", "--context", "--cluster", "--kubeconfig", "--user", "-s", "--server",
                "--token", "--as", "--as-group", "--request-timeout", "--cache-dir",
                "--certificate-authority", "--client-certificate", "--client-key", "--tls-server-name", "-v"},
        WordSet{"-n", "--namespace", "--kube-context", "--kubeconfig", "--kube-apiserver", "--kube-as-user",
                "--kube-as-group", "--kube-token", "--kube-ca-file", "--registry-config",
                "--repository-cache", "--repository-config", "--burst-limit"},
        WordSet{"-R", "--repo", "--hostname"},
        WordSet{"-H", "--host", "-c", "--context", "--config", "-l", "--log-level", "--tlscacert",
                "--tlscert", "--tlskey", "--url", "--connection", "--root", "--runroot", "--storage-driver",
                "--cgroup-manager"},
        WordSet{"--profile", "--region", "--endpoint-url", "--output", "--query", "--ca-bundle",
                "--cli-read-timeout", "--cli-connect-timeout", "--color"},
        WordSet{"-H", "--host", "-M", "--machine", "--root", "-p", "--property", "-t", "--type", "--state",
                "-o", "--output", "-n", "--lines", "-s", "--signal", "--kill-whom", "--job-mode"},
        WordSet{"-Z", "--manifest-path", "--config", "--color", "-C", "--target-dir", "--registry", "--index",
                "--token"},
        WordSet{"-C", "--cwd", "-s", "--stack", "--color", "--logflow", "-v", "--verbose"},
        WordSet{"-C", "--directory", "-P", "--project", "--cache-dir", "-p", "--python", "--color"},
        WordSet{"-p",        "-i",
                "-l",        "-o",
                "-F",        "-J",
                "-b",        "-c",
                "-D",        "-E",
                "-e",        "-I",
                "-L",        "-m",
                "-O",        "-Q",
                "-R",        "-S",
                "-W",        "-w",
                "-B",        "--ssh",
                "--port",    "--server",
                "--predict", "--bind-server",
                "--family"},
        WordSet{"-p", "-s", "-w", "-i", "-x", "-X", "-e", "-c", "-I", "-O", "-P", "-q", "-T", "-V", "-M",
                "-m"},
        WordSet{"-p", "-b", "-c", "-t", "-q", "-x", "-y", "-f", "-k", "-W", "-R", "-m", "-N"},
        WordSet{"-c", "-i", "-I", "-s", "-t", "-W", "-w", "-l", "-Q", "-M", "-m", "-p", "-S", "-T", "-F"},
        WordSet{"-f", "-m", "-p", "-q", "-w", "-s", "-i", "-z", "-N", "-t", "-g", "-M", "-O", "-P", "-A"},
        WordSet{"-h", "-p", "-i", "-T", "-s", "-g", "-q", "-t", "-v", "--host", "--port"},
        WordSet{"-l", "-b", "-e", "-n", "-X", "-k"},
        WordSet{"-P", "-s", "-o"},
        WordSet{},
    };
    // The index isn't checked, so skip must be an enumerator below Count.
    return sets[static_cast<int>(skip)];
}

// With the Kube set, `-n prod delete pod` goes from index 0 straight to 2 and returns "delete"
// with "pod" as the rest. The rest is a view into the caller's words, so those must outlive it.
// Gives nullopt when options are all there is.
std::optional<Verb> verb(Words words, const WordSet& skip) {
    std::size_t i = 0;
    while (i < words.size()) {
        const auto& w = words[i];
        if (!skip.empty() && skip.count(w)) {
            // If the option is the last word this steps past the end, and the loop test then stops
            // the walk.
            i += 2;
            continue;
        }
        // The emptiness test guards w[0]. An empty word is no option, so it is returned as the
        // verb. A lone "-" and "--" are passed over like options.
        if (!w.empty() && w[0] == '-') {
            ++i;
            continue;
        }
        // When the verb is the last word, i + 1 equals the size, which subspan allows; the rest is
        // then empty.
        return Verb{w, words.subspan(i + 1)};
    }
    return std::nullopt;
}

// Compares whole words, so an option with a joined value, such as --force=x, doesn't match
// "--force".
bool has(Words words, std::initializer_list<std::string_view> candidates) {
    for (const auto& w : words)
        for (auto c : candidates)
            if (w == c) return true;
    return false;
}

// True if one of the letters stands in a bundle after a single dash: "-xdf" with "f" is true.
// "--force" is false because of its second dash, and "-" alone is too short.
bool shortFlagWord(std::string_view w, std::string_view letters) {
    if (w.size() < 2 || w[0] != '-' || w[1] == '-') return false;
    return w.substr(1).find_first_of(letters) != std::string_view::npos;
}

bool shortFlag(Words words, std::string_view letters) {
    for (const auto& w : words)
        if (shortFlagWord(w, letters)) return true;
    return false;
}

// Names the reading methods and counts the rest, so an unknown method is a write. An empty text
// would count as well, so the callers in httpWriteAt make sure they pass at least one character.
bool isWriteMethod(std::string_view method) {
    auto upper = asciiUpper(method);
    return upper != "GET" && upper != "HEAD" && upper != "OPTIONS";
}

// Judges the one word at the given position and reads the next word just as a possible value. The
// position must lie within the list.
bool httpWriteAt(const std::vector<std::string>& words, std::size_t at) {
    std::string_view w = words[at];
    const std::string* next = at + 1 < words.size() ? &words[at + 1] : nullptr;
    if (w.size() >= 2 && w[0] == '-' && w[1] != '-') {
        // Walks through bundled short options, so "-sd" is caught at its "d" as sending data.
        for (std::size_t k = 1; k < w.size(); ++k) {
            char c = w[k];
            if (c == 'd' || c == 'F' || c == 'T') return true;
            if (c == 'X') {
                std::string_view method = w.substr(k + 1);
                // The method is either joined, as in -sXPOST, or the next word, as in `-sX
                // DELETE`.
                if (method.empty() && next) method = *next;
                if (!method.empty() && isWriteMethod(method)) return true;
                // What follows X is its value and not more options. Without this break, -XGET
                // would go on to its "T" and be taken for an upload.
                break;
            }
            bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            // A character that is no letter begins a value, as the 5 in -m5 does, so the bundle
            // ends there.
            if (!letter) break;
        }
    }
    if (startsWith(w, "--body-data") || startsWith(w, "--body-file")) return true;
    if ((w == "-X" || w == "--request" || w == "--method") && next && !next->empty() && isWriteMethod(*next))
        return true;
    if (startsWith(w, "-X") && w.size() >= 3 && isWriteMethod(w.substr(2))) return true;
    if (startsWith(w, "--request=") || startsWith(w, "--method=")) {
        // Split once at the first "=": "--request=" alone leaves the option name as the method.
        auto eq = w.find('=');
        // So "--request=" is tested as the method "--request", which is none of the reading ones
        // and counts as a write.
        std::string_view method = eq + 1 < w.size() ? w.substr(eq + 1) : w.substr(0, eq);
        if (isWriteMethod(method)) return true;
    }
    static const WordSet exact = {"-d",          "-F",          "-T",    "--form", "--upload-file",
                                  "--post-data", "--post-file", "--json"};
    if (exact.count(w)) return true;
    // The prefixes take the longer spellings too, such as --data-raw, --data-binary and
    // --form-string, and values joined with "=".
    if (startsWith(w, "--data") || startsWith(w, "--form") || startsWith(w, "--post-")) return true;
    // HTTPie and its kin take the method as a bare word, as in `http DELETE`. The match is on the
    // exact upper-case word.
    return writeMethods().count(w) > 0;
}

bool httpWrite(Words words) {
    // httpWriteAt takes a vector of strings, so the view is copied once and each position is then
    // tested with its neighbour in reach.
    std::vector<std::string> copy(words.begin(), words.end());
    for (std::size_t i = 0; i < copy.size(); ++i)
        if (httpWriteAt(copy, i)) return true;
    return false;
}

bool isRemote(std::string_view word) {
    // Options, absolute paths, paths that start with a dot and full addresses are ruled out first,
    // since a colon in them doesn't part a host from a path. The emptiness test comes first
    // because the others read word[0].
    if (word.empty() || word[0] == '-' || word[0] == '/' || word[0] == '.' || contains(word, "://"))
        return false;
    auto colon = word.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    auto prefix = word.substr(0, colon);
    // In "me@box:src" the text before the colon is "me@box", and its last piece, "box", is the
    // host.
    auto pieces = splitDroppingEmpty(prefix, '@');
    std::string_view host = pieces.empty() ? std::string_view() : pieces.back();
    // A bare name needs a dot or a user in front to count as a host: "me@box:src" passes, while
    // "box:src" is taken for a local name with a colon in it.
    if (!contains(host, ".") && !contains(prefix, "@")) return false;
    // A prefix of just "@" leaves no pieces and so no host. It passes the test above, so it is
    // turned away here.
    if (host.empty()) return false;
    // A slash or a space isn't allowed in the host, so "dir/a.b:c" stays a local path.
    return everyScalar(host, [](int32_t c) { return isAlphanumeric(c) || c == '.' || c == '-' || c == '_'; });
}

// ---- Path and tool-name classifiers ----

const std::vector<std::string>& codeRunsLaterPatterns() {
    // A trailing slash means a folder, matched anywhere in a path; an entry without one must match
    // the path's last components. The order matters, because codeRunsLater returns the first
    // match: ".git/hooks/" stands before ".git/", so a hook is reported under the narrower entry.
    static const std::vector<std::string> patterns = {
        ".mcp.json", ".claude.json", ".claude/", ".codex/", ".cursor/", ".git/hooks/", ".git/config",
        ".gitmodules", "CLAUDE.md", "CLAUDE.local.md", "AGENTS.md", ".zshrc", ".zshenv", ".zprofile",
        ".zlogin", ".bashrc", ".bash_profile", ".profile", ".config/fish/", ".envrc", ".husky/",
        ".github/workflows/", ".vscode/tasks.json", ".vscode/settings.json",
        // Session start-up on Linux: autostart entries, user services, environment files.
        ".config/autostart/", ".config/systemd/user/", ".config/environment.d/", ".local/share/applications/",
        ".config/git/config", ".xprofile", ".xsessionrc", ".pam_environment", ".bash_login", ".bash_logout",
        ".ssh/config", ".ssh/authorized_keys", ".gitconfig", ".npmrc", ".pre-commit-config.yaml",
        // Read at the next shell, editor, session or interpreter start.
        ".bash_aliases", ".xinitrc", ".xsession", ".tmux.conf", ".config/tmux/", ".vimrc", ".gvimrc", ".exrc",
        ".vim/", ".config/nvim/", ".config/mimeapps.list", ".config/direnv/", "sitecustomize.py",
        "usercustomize.py", ".cargo/config.toml", ".cargo/config", ".config/pip/", ".pip/pip.conf",
        ".config/Code/User/", ".config/VSCodium/User/", ".config/Cursor/User/", ".vscode/launch.json",
        // Git folders at any depth (a submodule's, a worktree's), their pointers and shared hooks.
        ".git/worktrees/*/config.worktree", ".git/", ".git", ".githooks/",
        // Run by git hooks, package managers, tool managers and editors inside a project.
        "lefthook.yml", ".lefthook.yml", ".lintstagedrc", ".yarnrc.yml", ".yarnrc", ".pnpmfile.cjs",
        "bunfig.toml", ".mise.toml", "mise.toml", ".devcontainer/devcontainer.json", "*.code-workspace",
        ".venv/bin/activate", ".github/actions/*/action.yml", ".gitlab-ci.yml", ".circleci/config.yml",
        ".nvim.lua", ".nvimrc"};
    return patterns;
}

// Returns the matching pattern as it is spelled in the list, or a fixed label from the two extra
// rules at the end; nullopt when nothing matches. An empty home skips just the ~/bin rule.
std::optional<std::string> codeRunsLater(std::string_view path, std::string_view home) {
    struct Pattern {
        std::vector<std::string> parts;
        bool folder;
        // Points into the static list of patterns, which isn't changed after it is built, so the
        // pointer stays valid.
        const std::string* spelling;
    };
    // The patterns are lowered and split once, on the first call, and shared by the later ones.
    static const std::vector<Pattern> compiled = [] {
        std::vector<Pattern> out;
        for (const auto& p : codeRunsLaterPatterns()) {
            Pattern c{{}, endsWith(p, "/"), &p};
            auto lowered = asciiLower(p);
            // The parts are views into `lowered`, which ends with each turn of the loop, so they
            // are copied into strings.
            for (auto part : splitDroppingEmpty(lowered, '/')) c.parts.emplace_back(part);
            out.push_back(std::move(c));
        }
        return out;
    }();
    // The path is lowered like the patterns, so "claude.md" matches CLAUDE.md. The parts below are
    // views into this string, so it has to stay alive until the function returns.
    auto lowered = lower(path);
    auto parts = splitDroppingEmpty(lowered, '/');
    // "*" stands for any one component, "*.x" for any one ending in ".x".
    auto matches = [](std::string_view part, const std::string& want) {
        if (want.empty() || want.front() != '*') return part == want;
        // The length test asks for at least one character in front of the suffix:
        // "a.code-workspace" matches "*.code-workspace", but ".code-workspace" alone doesn't. For
        // a bare "*" it accepts any component.
        return part.size() > want.size() - 1 && endsWith(part, std::string_view(want).substr(1));
    };
    for (const auto& pattern : compiled) {
        auto m = pattern.parts.size();
        // A path shorter than the pattern can't match. Leaving early also keeps parts.size() - m
        // below from wrapping around.
        if (parts.size() < m) continue;
        if (pattern.folder) {
            // The folder's components somewhere, with at least one more component after them.
            for (std::size_t start = 0; start + m < parts.size(); ++start) {
                bool same = true;
                for (std::size_t j = 0; j < m && same; ++j)
                    same = matches(parts[start + j], pattern.parts[j]);
                if (same) return *pattern.spelling;
            }
        } else {
            bool same = true;
            for (std::size_t j = 0; j < m && same; ++j)
                same = matches(parts[parts.size() - m + j], pattern.parts[j]);
            if (same) return *pattern.spelling;
        }
    }
    // Python runs the lines of a .pth file in site-packages at every start.
    if (!parts.empty() && endsWith(parts.back(), ".pth"))
        for (std::size_t i = 0; i + 1 < parts.size(); ++i)
            if (parts[i] == "site-packages" || parts[i] == "dist-packages")
                return std::string("site-packages/*.pth");
    // Programs in ~/bin come before the system's on PATH (Debian's .profile adds it).
    if (!home.empty()) {
        const std::string bin = lower(std::string(home) + "/bin");
        // Something other than slashes must follow the folder, so the bin folder itself, with or
        // without a trailing slash, doesn't match.
        if (startsWith(lowered, bin + "/") && lowered.find_first_not_of('/', bin.size()) != std::string::npos)
            return std::string("~/bin/");
    }
    return std::nullopt;
}

// Judges the last component alone, in lower case, so the folders above it play no part. A path
// without components gives false.
bool secretLooking(std::string_view path) {
    auto parts = splitDroppingEmpty(path, '/');
    if (parts.empty()) return false;
    auto name = lower(parts.back());
    if (name.empty()) return false;
    if (name == ".env") return true;
    // The four names let off are templates that are commonly shared with a project. Any other
    // .env.* name, such as .env.local, counts.
    if (startsWith(name, ".env."))
        return !(name == ".env.example" || name == ".env.sample" || name == ".env.template" ||
                 name == ".env.dist");
    for (auto suffix : {".pem", ".key", ".p12", ".pfx", ".keystore", ".jks", ".kdbx", ".token"})
        if (endsWith(name, suffix)) return true;
    for (auto prefix : {"id_rsa", "id_dsa", "id_ecdsa", "id_ed25519"})
        if (startsWith(name, prefix)) return !endsWith(name, ".pub");
    for (auto exact : {"credentials", ".netrc", ".pgpass", ".git-credentials", ".pypirc", "token"})
        if (name == exact) return true;
    for (auto prefix : {"credentials.", "secrets.", "secret.", "token."})
        if (startsWith(name, prefix)) return true;
    return startsWith(name, "service-account") && endsWith(name, ".json");
}

// Groups commands by what they run, without paths or options: "/usr/bin/make test" becomes "make
// test", `docker compose up -d` becomes "docker compose up", and a program with no rule here keeps
// just its name. Gives nullopt for no words or an empty program name.
std::optional<std::string> family(const std::vector<std::string>& words) {
    if (words.empty()) return std::nullopt;
    std::string p(lastSlashPart(words[0]));
    if (p.empty()) return std::nullopt;
    Words after = Words(words).subspan(1);
    // With an empty skip set each option counts as one word, and the first word without a dash is
    // the verb.
    auto v = verb(after, {});
    if (p == "make" || p == "gmake" || p == "just" || p == "pnpm" || p == "yarn" || p == "bun")
        return v ? p + " " + v->verb : p;
    if (p == "npm") {
        if (!v) return p;
        if (v->verb == "run" || v->verb == "run-script") {
            auto next = verb(v->rest, {});
            // run-script is another name for run, so both spellings give the same family, such as
            // "npm run build".
            return next ? "npm run " + next->verb : std::string("npm run");
        }
        return "npm " + v->verb;
    }
    if (p == "docker" || p == "podman") {
        if (!v) return p;
        if (v->verb == "compose") {
            auto next = verb(v->rest, {});
            return next ? p + " compose " + next->verb : p + " compose";
        }
        return p + " " + v->verb;
    }
    return p;
}

// Works from the family's first word, so "npm run build" leads to package.json. The names are
// candidates; whether one exists is left to the caller. A program without a rule is returned as
// its own file name.
std::vector<std::string> definingFiles(std::string_view family) {
    auto pieces = splitDroppingEmpty(family, ' ');
    std::string program(pieces.empty() ? family : pieces.front());
    if (program == "make" || program == "gmake") return {"Makefile", "GNUmakefile", "makefile"};
    if (program == "npm" || program == "pnpm" || program == "yarn" || program == "bun")
        return {"package.json"};
    if (program == "just") return {"justfile", "Justfile", ".justfile"};
    if (program == "docker" || program == "podman")
        return {"compose.yaml", "compose.yml", "docker-compose.yml", "docker-compose.yaml"};
    return {program};
}

// Cuts a tool name at separators and where a capital follows a small letter or a digit, and lowers
// the pieces: "createPullRequest" gives create, pull and request. A run of capitals stays
// together, so "HTMLPage" gives the single word "htmlpage".
std::vector<std::string> words(std::string_view toolName) {
    std::vector<std::string> out;
    std::string current;
    bool lastLowerOrNumber = false;
    everyScalar(toolName, [&](int32_t c) {
        if (c == '_' || c == '-' || c == '.' || c == ' ') {
            if (!current.empty()) out.push_back(lower(current));
            current.clear();
            lastLowerOrNumber = false;
            // The callback returns true throughout, so the walk goes on to the end of the name;
            // its result isn't used.
            return true;
        }
        // The flag is set only after a character was added, so there is a word to store here and
        // no empty one gets in.
        if (isUpperLetter(c) && lastLowerOrNumber) {
            out.push_back(lower(current));
            current.clear();
        }
        // The walk hands over code points, so each is written back as UTF-8, which takes at most 4
        // bytes. For 0xE9 the two-byte branch gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
        char buffer[4];
        int length = 0;
        if (c < 0x80)
            buffer[length++] = static_cast<char>(c);
        else if (c < 0x800) {
            buffer[length++] = static_cast<char>(0xC0 | (c >> 6));
            buffer[length++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            buffer[length++] = static_cast<char>(0xE0 | (c >> 12));
            buffer[length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buffer[length++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            buffer[length++] = static_cast<char>(0xF0 | (c >> 18));
            buffer[length++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            buffer[length++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buffer[length++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        current.append(buffer, static_cast<std::size_t>(length));
        // Digits count like small letters, so "v2Send" is cut into "v2" and "send".
        lastLowerOrNumber = isLowerLetter(c) || isNumberChar(c);
        return true;
    });
    // The last word has no separator after it, so it is stored here.
    if (!current.empty()) out.push_back(lower(current));
    return out;
}

// Lower case, because words() lowers the pieces it returns and they are compared whole.
const std::vector<std::string>& serverWriteWords() {
    static const std::vector<std::string> list = {
        "create",  "send",    "post",  "publish", "delete",   "remove",  "update", "write", "push",
        "merge",   "comment", "reply", "pay",     "transfer", "upload",  "deploy", "edit",  "close",
        "archive", "invite",  "share", "submit",  "approve",  "execute", "run"};
    return list;
}

// Returns the first matching word in the order of the name: "mail__send_message" gives "send".
// Whole words are compared, so "recreate" doesn't match "create".
std::optional<std::string> serverWrite(std::string_view toolName) {
    static const WordSet set(serverWriteWords().begin(), serverWriteWords().end());
    for (auto& w : words(toolName))
        if (set.count(w)) return w;
    return std::nullopt;
}

// Exact, case-sensitive names, not cut into words. A name such as TaskCreate needs its entry here
// because serverWrite would find "create" in it.
bool quietTool(std::string_view toolName) {
    static const WordSet quiet = {
        "AskUserQuestion",    "EnterPlanMode",  "ExitPlanMode", "TodoWrite",
        "TodoRead",           "TaskCreate",     "TaskGet",      "TaskList",
        "TaskUpdate",         "TaskOutput",     "TaskStop",     "KillShell",
        "KillBash",           "ToolSearch",     "Skill",        "DeferredToolPlaceholder",
        "ReportFindings",     "ScheduleWakeup", "CronList",     "ListMcpResourcesTool",
        "ReadMcpResourceTool"};
    return quiet.count(toolName) > 0;
}

}  // namespace velmor::GuardTables
