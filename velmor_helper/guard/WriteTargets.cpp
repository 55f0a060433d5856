/*
 * Reads from the words of commands which files they would write, and answers related questions
 * about paths and command forms. writeTargets passes each command to readCommand, which gathers
 * names in one Targets list for the whole call and reports through capped when names were dropped.
 * handInRule resolves the requested paths, tests them with under, then examines a file directly or
 * hands a folder to linkedInside. firstForm and programStart look at words alone, while
 * handInRule, linkedInside and oddFile also ask the file system, so their answers hold for the
 * moment of the call.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <unordered_map>
#include <unordered_set>

#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardTables.h"
#include "velmor_helper/guard/GuardText.h"

namespace velmor::GuardRules {

using namespace guardtext;

namespace {

// Marks "no such position"; it is larger than any word index.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

bool oneOf(std::string_view word, std::initializer_list<std::string_view> list) {
    for (auto c : list)
        if (word == c) return true;
    return false;
}

// A loose test that tells files from other operands of an in-place editor. It may take too much:
// the script "s/a/b/" has a slash and counts as a path too.
bool pathLike(std::string_view w) {
    return startsWith(w, "~") || w == ".." || contains(w, "/") || (contains(w, ".") && !contains(w, " "));
}

// Targets in order of first appearance, each once, up to a cap.
class Targets {
public:
    explicit Targets(std::size_t cap) : m_cap(cap) {}
    void add(std::string target) {
        // A repeated name returns before the cap is looked at, so it does not count as a dropped
        // one.
        if (m_seen.count(target)) return;
        if (m_list.size() >= m_cap) {
            m_capped = true;
            return;
        }
        // The copy into m_seen must come first, since the next line moves target away.
        m_seen.insert(target);
        m_list.push_back(std::move(target));
    }
    // True once a new name has been turned away, not when the list is just filled: with a cap of
    // 2, "a" and "b" leave it false and "c" sets it.
    bool full() const { return m_capped; }

    std::vector<std::string> m_list;
    std::unordered_set<std::string> m_seen;
    bool m_capped = false;
    std::size_t m_cap;
};

// A program word repeated along a command (tee tee tee …) names at each repetition a part of
// what its first appearance named, so each rule expands once per command (per destination for
// the copy programs) and the reading stays linear in the words.
void readCommand(const Command& w, Targets& out) {
    const std::size_t n = w.size();
    // Suffix facts, computed once: the last in-place switch, and for each position the next
    // "-t" that has a word after it.
    std::size_t lastInPlace = kNone;
    // Counting down with k-- > 0 tests before the decrement takes effect, so the unsigned index
    // never wraps inside the loop and n == 0 runs no round.
    for (std::size_t k = n; k-- > 0;)
        if (startsWith(w[k], "-i") || w[k] == "--in-place") {
            lastInPlace = k;
            break;
        }
    // The extra entry at n is the starting value for the backward fill. For "cp -t d a", entries 0
    // and 1 hold 1 and the others kNone.
    std::vector<std::size_t> nextT(n + 1, kNone);
    for (std::size_t k = n; k-- > 0;) nextT[k] = (w[k] == "-t" && k + 1 < n) ? k : nextT[k + 1];

    bool teeDone = false, editorDone = false, curlDone = false, wgetDone = false, unpackDone = false;
    std::unordered_set<std::string> copyDestinations;

    // Each word is tried as a program name, not just the first, so "sudo tee f" is read like "tee
    // f". An argument that happens to be such a name is expanded too, which can add names but not
    // lose them.
    for (std::size_t i = 0; i < n && !out.full(); ++i) {
        const auto& word = w[i];
        if ((startsWith(word, ">") || word == "<>") && i + 1 < n) out.add(w[i + 1]);
        auto name = lastSlashPart(word);
        if (name == "tee" && !teeDone) {
            teeDone = true;
            for (std::size_t k = i + 1; k < n; ++k)
                if (!startsWith(w[k], "-")) out.add(w[k]);
        }
        // The switch must stand after the program word. Knowing the last one answers that with one
        // comparison at each position.
        if (oneOf(name, {"sed", "gsed", "perl"}) && !editorDone && lastInPlace != kNone && lastInPlace > i) {
            editorDone = true;
            for (std::size_t k = i + 1; k < n; ++k)
                if (!startsWith(w[k], "-") && pathLike(w[k])) out.add(w[k]);
        }
        // Copy programs take their destination from the word after "-t", or else from the last
        // operand.
        if (oneOf(name, {"cp", "mv", "ln", "install", "rsync", "ditto"})) {
            std::size_t t = i + 1 < n ? nextT[i + 1] : kNone;
            bool withFolder = t != kNone && t + 1 < n;
            std::string destination;
            std::vector<std::size_t> operands;
            if (withFolder) {
                destination = w[t + 1];
            } else {
                for (std::size_t k = n; k-- > i + 1;)
                    if (!startsWith(w[k], "-") && !startsWith(w[k], ">")) {
                        destination = w[k];
                        break;
                    }
            }
            // The prefix keeps the two readings of one destination apart, because they skip
            // different words when the operands are expanded below.
            std::string key = (withFolder ? "t:" : "l:") + destination;
            bool anyOperand = withFolder;
            if (!withFolder)
                for (std::size_t k = i + 1; k < n && !anyOperand; ++k)
                    anyOperand = !startsWith(w[k], "-") && !startsWith(w[k], ">");
            // A program word with nothing but switches behind it has no destination and adds
            // nothing.
            if (anyOperand && copyDestinations.insert(key).second) {
                out.add(destination);
                std::size_t lastOperand = kNone;
                if (!withFolder)
                    for (std::size_t k = n; k-- > i + 1;)
                        if (!startsWith(w[k], "-") && !startsWith(w[k], ">")) {
                            lastOperand = k;
                            break;
                        }
                // The words do not tell whether the destination is a folder, so the names inside
                // it are added as well: "cp a/x b/y d" gives "d", "d/x" and "d/y".
                for (std::size_t k = i + 1; k < n && !out.full(); ++k) {
                    if (startsWith(w[k], "-") || startsWith(w[k], ">")) continue;
                    // Without "-t" the destination is skipped by position and not by text, so "cp
                    // d d" still gives "d/d" for its first operand.
                    if (withFolder ? w[k] == destination : k == lastOperand) continue;
                    out.add(destination + "/" + std::string(lastSlashPart(w[k])));
                }
            }
        }
        if ((name == "curl" && !curlDone) || (name == "wget" && !wgetDone)) {
            (name == "curl" ? curlDone : wgetDone) = true;
            // For wget "-O" names the output file, while for curl it takes no file name and is
            // passed over. The bound k + 1 < n keeps w[k + 1] inside the command.
            for (std::size_t k = i + 1; k + 1 < n; ++k)
                if (oneOf(w[k], {"-o", "--output", "-O", "--output-document"}) &&
                    !(name == "curl" && w[k] == "-O"))
                    out.add(w[k + 1]);
        }
        if (oneOf(name, {"tar", "bsdtar", "unzip", "ditto"}) && !unpackDone) {
            unpackDone = true;
            // The names inside an archive are not in the words, so "_" stands for some entry of
            // the folder: "tar -C out" gives "out/_".
            for (std::size_t k = i + 1; k + 1 < n; ++k)
                if (oneOf(w[k], {"-C", "-d", "--directory"})) out.add(w[k + 1] + "/_");
        }
    }
}

}  // namespace

// Drops the capped answer, so a caller that must know whether the list is complete needs the other
// overload.
std::vector<std::string> writeTargets(const CommandList& commands) {
    bool capped = false;
    return writeTargets(commands, capped);
}

std::vector<std::string> writeTargets(const CommandList& commands, bool& capped) {
    return writeTargets({&commands}, capped);
}

std::vector<std::string> writeTargets(std::initializer_list<const CommandList*> lists, bool& capped) {
    // One list serves all commands, so the cap and the removal of duplicates apply to the call as
    // a whole.
    Targets out(kMaxNames * 16);
    for (const auto* list : lists)
        for (const auto& command : *list) {
            readCommand(command, out);
            // Leaves the inner loop alone; for later lists readCommand adds nothing, as its main
            // loop tests full() first.
            if (out.full()) break;
        }
    capped = out.full();
    // A member of a local object is not moved by itself on return, so the move saves a copy of the
    // list.
    return std::move(out.m_list);
}

bool under(std::string_view path, std::string_view folder) {
    // Exact letters: on Linux a differently spelt folder is another folder, and this test allows.
    if (path == folder || folder == "/") return true;
    if (endsWith(folder, "/")) return startsWith(path, folder);
    // The slash test stops at whole names: for the folder "/a/b", "/a/b/c" has "/" at position 4
    // and is inside, "/a/bc" has "c" there and is not.
    return path.size() > folder.size() && startsWith(path, folder) && path[folder.size()] == '/';
}

// Gives the reason why a folder should not be searched, or nothing. A path that is missing or is
// no folder also gives nothing, so callers must judge plain files themselves.
std::optional<std::string> linkedInside(std::string_view folder) {
    std::string root(folder);
    struct stat st {};
    if (::stat(root.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(3000);
    // Folders still to visit wait here instead of in recursive calls, so deep nesting does not use
    // up the call stack.
    std::vector<std::string> stack = {root};
    std::size_t seen = 0;
    while (!stack.empty()) {
        std::string current = std::move(stack.back());
        stack.pop_back();
        // Looked at once per folder; within a single folder the entry count below sets the bound.
        if (std::chrono::steady_clock::now() > deadline)
            return "the folder is too slow to look through first";
        int fd = ::open(current.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        // On success dir owns fd and closedir closes both; on failure fd is still ours and must be
        // closed by hand.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            continue;
        }
        // Held until after the loop so that closedir runs before the function returns.
        std::optional<std::string> reason;
        while (auto* entry = ::readdir(dir)) {
            std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            // Counts entries over all folders together: 20000 are accepted, one more ends the
            // search.
            if (++seen >= 20001) {
                reason = "the folder is too big to look through first";
                break;
            }
            struct stat es {};
            // Links are seen as links and not followed, so the walk cannot leave the folder
            // through one or run in a circle.
            if (::fstatat(::dirfd(dir), entry->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(es.st_mode)) {
                stack.push_back(current + "/" + std::string(name));
            } else if (S_ISREG(es.st_mode)) {
                // A link count above one means the same contents are reachable under another name,
                // which may lie outside this folder.
                if (es.st_nlink != 1) {
                    reason = "a file in it has a second name";
                    break;
                }
            } else if (!S_ISLNK(es.st_mode)) {
                reason = "a file in it is not a plain file";
                break;
            }
        }
        ::closedir(dir);
        if (reason) return reason;
    }
    return std::nullopt;
}

// Nothing means no objection, a text is the refusal. Apart from Door, which this rule leaves
// alone, the request must be a ReadFile.
std::optional<std::string> handInRule(const GuardRequest& request, std::string_view handIn) {
    using Kind = GuardRequest::Kind;
    if (request.kind == Kind::Door) return std::nullopt;
    if (request.kind != Kind::ReadFile) return std::string(kHandInOnly);
    std::vector<std::string> paths = request.paths;
    // A read that names no path is judged by its working folder.
    if (paths.empty()) paths.push_back(request.cwd);
    for (const auto& path : paths) {
        auto r = resolve(path, request.cwd, "/nonexistent");
        // All three forms must lie inside; one outside is enough to refuse.
        if (!under(r.folded, handIn) || !under(r.real, handIn) || !under(r.realAsWritten, handIn))
            return std::string(kHandInOnly);
        std::vector<std::string> forms = {r.real};
        // The second form is added when it differs, which spares a second walk over the same
        // folder.
        if (r.realAsWritten != r.real) forms.push_back(r.realAsWritten);
        for (const auto& form : forms) {
            struct stat st {};
            // Files are settled in this block. Folders go on to linkedInside, and so do paths that
            // do not exist, for which it has no objection.
            if (::stat(form.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) {
                if (!S_ISREG(st.st_mode)) return std::string(kNotPlainFile);
                if (st.st_nlink != 1) return std::string(kSecondNameFile);
                continue;
            }
            if (auto reason = linkedInside(form)) return "Velmor does not search there: " + *reason + ".";
        }
    }
    return std::nullopt;
}

std::optional<std::string> oddFile(std::string_view path) {
    std::string p(path);
    struct stat st {};
    // stat follows links, so the file at the end of a link is the one judged. Missing paths and
    // folders give nothing.
    if (::stat(p.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return std::nullopt;
    if (!S_ISREG(st.st_mode)) return "odd";
    if (st.st_nlink != 1) return "second";
    return std::nullopt;
}

// The earliest command wins, then the earliest word in it, then the form listed first. The result
// points into forms, so that vector must outlive it and stay unchanged.
const CommandForm* firstForm(const std::vector<CommandForm>& forms, const CommandList& commands) {
    // Which forms apply to a program name, looked up once per word instead of once per form.
    std::unordered_map<std::string_view, std::vector<std::size_t>> byProgram;
    // Forms with program prefixes cannot be found by exact name, so they are tried on each word.
    std::vector<std::size_t> prefixed;
    for (std::size_t f = 0; f < forms.size(); ++f) {
        for (const auto& program : forms[f].programs) byProgram[program].push_back(f);
        if (!forms[f].programPrefixes.empty()) prefixed.push_back(f);
    }
    std::vector<std::size_t> candidates;
    for (const auto& command : commands) {
        CommandIndex index(command);
        for (std::size_t i = 0; i < command.size(); ++i) {
            auto name = lastSlashPart(command[i]);
            candidates.clear();
            if (auto it = byProgram.find(name); it != byProgram.end()) candidates = it->second;
            for (auto f : prefixed)
                if (forms[f].appliesTo(name) &&
                    std::find(candidates.begin(), candidates.end(), f) == candidates.end())
                    candidates.push_back(f);
            if (candidates.empty()) continue;
            // Prefixed forms were appended behind the exact ones; sorting restores the list order.
            // With form 3 found by name and form 1 by prefix, form 1 is still tried first.
            std::sort(candidates.begin(), candidates.end());
            for (auto f : candidates)
                if (forms[f].match(FormWords(index, i + 1, name))) return &forms[f];
        }
    }
    return nullptr;
}

// Skips leading assignments and wrapper programs with their switches. If wrappers() holds "env",
// the words "A=1 env -i make" give 3.
std::size_t programStart(const std::vector<std::string>& words) {
    std::size_t i = 0;
    while (i < words.size()) {
        const auto& w = words[i];
        if (contains(w, "=") && !startsWith(w, "-")) {
            ++i;
            continue;
        }
        if (wrappers().count(lastSlashPart(w))) {
            ++i;
            while (i < words.size() && startsWith(words[i], "-")) ++i;
            continue;
        }
        return i;
    }
    // No program found: the size as a start gives programWords an empty range.
    return words.size();
}

std::vector<std::string> programWords(const std::vector<std::string>& words) {
    return {words.begin() + static_cast<std::ptrdiff_t>(programStart(words)), words.end()};
}

}  // namespace velmor::GuardRules
