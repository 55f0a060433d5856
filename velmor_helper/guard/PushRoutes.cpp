/*
 * Decides whether a list of commands could push in a way the hold would not catch. aliasPushes
 * looks for git aliases that may lead to a push, and pushEscapesHold checks plain pushes for
 * options, folders or settings that lead around the hold. In both, true also means that it cannot
 * be told, so an early return is the cautious answer. Both rebuild the folder git would run in
 * from cwd and the -C options.
 */
#include <map>
#include <set>

#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardTables.h"
#include "velmor_helper/guard/GuardText.h"

namespace velmor::GuardRules {

using namespace guardtext;

namespace {

// The walks below step over a command once per git word; a command made of nothing but git
// words would make that quadratic. Past this much work per word the answer is "cannot tell",
// which asks.
std::size_t walkBudget(const CommandList& commands) {
    // One budget covers the whole call, not each command: ten words in all allow 8 * 10 + 65536 =
    // 65616 steps.
    std::size_t words = 0;
    for (const auto& c : commands) words += c.size();
    return 8 * words + 65536;
}

// Repeated -C options add up as they do in git: from /a, the value sub gives /a/sub, while an
// absolute value replaces the folder.
std::string moveFolder(const std::string& folder, const std::string& value, std::string_view home) {
    auto expanded = expandHome(value, home);
    if (startsWith(expanded, "/")) return expanded;
    return folder + "/" + expanded;
}

bool nameLike(std::string_view verb) {
    if (contains(verb, "/")) return false;
    return everyScalar(verb, [](int32_t c) { return isAlphanumeric(c) || c == '-' || c == '_'; });
}

// GIT_ is matched anywhere in a word, so both an assignment and a mention count. Options are
// matched by prefix, which covers --git-dir=/x as well as --git-dir followed by its value.
bool commandCarriesGitSettings(const Command& command, bool locationOptions) {
    static const std::initializer_list<std::string_view> locations = {
        "--git-dir", "--work-tree", "--config-env", "--exec-path", "--namespace", "--super-prefix"};
    for (const auto& w : command) {
        if (contains(w, "GIT_")) return true;
        if (locationOptions) {
            for (auto option : locations)
                if (startsWith(w, option)) return true;
        } else if (startsWith(w, "--config-env")) {
            return true;
        }
    }
    return false;
}

// Names of aliases that `git config … alias.NAME …` sets (lower case).
void noteAliasesSet(const Command& command, std::size_t gitAt, std::size_t verbAt,
                    std::set<std::string>& names) {
    // alias.P=push is noted as p. A mere read of an alias is noted too, which can only make
    // aliasPushes answer true more often.
    for (std::size_t k = verbAt + 1; k < command.size(); ++k) {
        auto lowered = asciiLower(command[k]);
        if (!startsWith(lowered, "alias.")) continue;
        auto name = lowered.substr(6);
        auto eq = name.find('=');
        if (eq != std::string::npos) name = name.substr(0, eq);
        if (!name.empty()) names.insert(name);
    }
    (void)gitAt;
}

}  // namespace

std::optional<std::string> gitConfigValue(const std::string& folder, const std::string& key,
                                          const std::optional<std::string>& hold) {
    GuardGit git;
    return git.configValue(folder, key, hold);
}

std::optional<bool> pushRouteInConfig(const std::string& folder, const std::optional<std::string>& hold) {
    GuardGit git;
    return git.pushRouteInConfig(folder, hold);
}

GuardGit::Environment withoutHold(GuardGit::Environment environment,
                                  const std::optional<std::string>& folder) {
    return GuardGit::withoutHold(std::move(environment), folder);
}

bool aliasPushes(const CommandList& commands, std::string_view cwd, std::string_view home,
                 const std::optional<std::string>& hold, GuardGit& git) {
    std::size_t budget = walkBudget(commands);
    std::set<std::string> setInCall;
    // Remembers answers by folder and verb, so a repeated alias does not ask git again.
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> asked;
    for (const auto& command : commands) {
        CommandIndex index(command);
        std::optional<bool> settings;
        std::optional<bool> wrapped;
        for (std::size_t i = 0; i < command.size(); ++i) {
            if (lastSlashPart(command[i]) != "git") continue;
            auto verbAt = index.verbFrom(i + 1, VerbSkip::Git);
            if (verbAt == CommandIndex::npos) continue;
            const auto& verb = command[verbAt];
            if (verb == "config") noteAliasesSet(command, i, verbAt, setInCall);
            // Git ignores an alias named like one of its own commands, so built-in verbs need no
            // lookup.
            if (GuardTables::gitBuiltins().count(verb) || !nameLike(verb)) continue;
            // An alias set earlier in this very call is not in the configuration yet.
            if (setInCall.count(asciiLower(verb))) return true;
            std::string folder(cwd);
            bool dashC = false;
            for (std::size_t k = i + 1; k < command.size() && command[k] != verb; ++k) {
                if (budget-- == 0) return true;
                const auto& w = command[k];
                if (w == "-c" || (startsWith(w, "-c") && w.size() > 2)) dashC = true;
                if (w == "-C" && k + 1 < command.size()) {
                    folder = moveFolder(folder, command[k + 1], home);
                    ++k;
                }
            }
            // A wrapper, a GIT_ variable or a -c option can give git other settings than the
            // lookup below would see, so the answer is true without asking.
            if (!wrapped) wrapped = programStart(command) > 0;
            if (!settings) settings = commandCarriesGitSettings(command, false);
            if (*wrapped || *settings || dashC) return true;
            auto key = std::make_pair(folder, verb);
            auto found = asked.find(key);
            if (found == asked.end())
                found = asked.emplace(key, git.configValue(folder, "alias." + verb, hold)).first;
            // No value means the lookup gave no answer, which counts as a push. An empty value is
            // an answer and lets the loop go on.
            if (!found->second) return true;
            auto value = lower(*found->second);
            if (value.empty()) continue;
            // An alias starting with ! runs a shell command, which is not examined further.
            if (startsWith(value, "!") || contains(value, "push") || contains(value, "send-pack"))
                return true;
            std::vector<std::string_view> pieces;
            for (auto piece : splitDroppingEmpty(value, ' '))
                for (auto part : splitDroppingEmpty(piece, '\t')) pieces.push_back(part);
            if (pieces.empty() || startsWith(pieces.front(), "-")) continue;
            // An alias of an alias is not followed: if p stands for co main, co is no built-in and
            // the answer is true.
            if (!GuardTables::gitBuiltins().count(pieces.front())) return true;
        }
    }
    return false;
}

// config answers for one folder whether its configuration reroutes pushes; no answer counts the
// same as yes. Each command must hold at least one word, because front() is read.
bool pushEscapesHold(const CommandList& commands, std::string_view cwd, std::string_view home,
                     const std::function<std::optional<bool>(const std::string&)>& config) {
    static const std::initializer_list<std::string_view> changers = {
        "cd", "pushd", "popd", "export", "unset", "source", ".", "eval", "set"};
    std::size_t budget = walkBudget(commands);
    std::vector<std::string> folders;
    std::set<std::string> seenFolders;
    for (const auto& command : commands) {
        if (programStart(command) > 0) return true;
        auto first = lastSlashPart(command.front());
        // One such word anywhere in the list settles it, since cwd and the environment may then no
        // longer hold for the pushes.
        for (auto c : changers)
            if (first == c) return true;
        if (commandCarriesGitSettings(command, true)) return true;
        CommandIndex index(command);
        std::size_t lastUnkept = CommandIndex::npos;
        // Finding the last such word once, from the end, saves a rescan for each git word. In git
        // push origin :old it is word 3, which lies after git at word 0, so the push is refused
        // below. A lone colon is not matched.
        for (std::size_t k = command.size(); k-- > 0;) {
            const auto& w = command[k];
            if (startsWith(w, "--receive-pack") || startsWith(w, "--exec") || startsWith(w, "--prune") ||
                startsWith(w, "--mirror") || w == "--delete" || w == "-d" ||
                (startsWith(w, ":") && w.size() > 1) || startsWith(w, "+:")) {
                lastUnkept = k;
                break;
            }
        }
        for (std::size_t i = 0; i < command.size(); ++i) {
            if (lastSlashPart(command[i]) != "git") continue;
            auto verbAt = index.verbFrom(i + 1, VerbSkip::Git);
            if (verbAt == CommandIndex::npos || !GuardTables::pushVerbs().count(command[verbAt])) continue;
            std::string folder(cwd);
            for (std::size_t k = i + 1; k < command.size() && command[k] != "push"; ++k) {
                if (budget-- == 0) return true;
                const auto& w = command[k];
                if (w == "-c" || (startsWith(w, "-c") && w.size() > 2)) return true;
                if (w == "-C" && k + 1 < command.size()) {
                    folder = moveFolder(folder, command[k + 1], home);
                    ++k;
                }
            }
            // Other push verbs do not go through the plain push that the hold is built for.
            if (command[verbAt] != "push") return true;
            // Every word after "git" against the push forms the hold cannot keep.
            if (lastUnkept != CommandIndex::npos && lastUnkept > i) return true;
            if (seenFolders.insert(folder).second) folders.push_back(folder);
        }
    }
    // The configuration is asked last, once per distinct folder, and only if no check on the words
    // has already returned true.
    for (const auto& folder : folders) {
        auto route = config(folder);
        if (!route || *route) return true;
    }
    return false;
}

}  // namespace velmor::GuardRules
