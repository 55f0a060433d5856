#pragma once
// The guard's decision over one tool call of a hosted session, and the readings it is built
// from: the two splits of a shell command, path names and their real forms, closed places, write
// targets, the hand-in rule, push routes past the hold, network exits and command yeses. Every
// function keeps no state; some read the file system or ask git, and none changes anything.

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "shared/guard/CommandYes.h"
#include "shared/guard/GuardAsk.h"
#include "shared/guard/GuardContext.h"
#include "shared/guard/GuardRequest.h"
#include "shared/guard/GuardVerdict.h"
#include "shared/text/ShellReader.h"
#include "velmor_helper/guard/CommandForm.h"
#include "velmor_helper/guard/GuardGit.h"

namespace velmor::GuardRules {

using Command = ShellReader::Command;
using CommandList = ShellReader::CommandList;

// Texts are read up to this many characters; the rest is not looked at.
constexpr std::size_t kMaxCommandCharacters = ShellReader::kMaxCharacters;
constexpr std::size_t kMaxNameBytes = 1024;
constexpr std::size_t kMaxNameParts = 256;
constexpr std::size_t kMaxNames = 4096;

inline constexpr const char* kAskToolDeny =
    "That tool is Velmor's way to ask the person. Your AI may not call it. Nothing was done.";
inline constexpr const char* kNotPlainFile = "Velmor does not open that: it is not a plain file.";
inline constexpr const char* kTooLarge = "a call too large for Velmor to read whole";
inline constexpr const char* kUnreadable = "a command Velmor cannot read as written";
inline constexpr const char* kThisCommand = "this command";
inline constexpr const char* kOpening = "opening an app or file";
inline constexpr const char* kPushPastHold = "a git push Velmor cannot hold";
inline constexpr const char* kPlainPush = "a git push";
inline constexpr const char* kHandInOnly = "This talk can only read the files you handed in.";
inline constexpr const char* kSecondNameFile = "Velmor does not open that file: it has a second name.";
inline constexpr const char* kUnreadableAddress = "an address Velmor cannot read";

std::string closedPlaceDeny(std::string_view hit);

// ---- Shell and command words ----

const std::unordered_set<std::string_view>& wrappers();
const std::unordered_set<std::string_view>& takesValue();

std::string expandHome(std::string_view text, std::string_view home);
using ShellReader::beyondCut;
using ShellReader::commandWords;
using ShellReader::shellWords;
std::vector<std::string> pathNames(const GuardRequest& request, const CommandList& commandWords,
                                   const CommandList& shellWords);

struct Resolved {
    std::string folded;
    std::string real;
    std::string realAsWritten;
};

std::string fold(std::string_view path);
// `path` made absolute: "~" and "~/" from `home`, a relative path from `cwd` (or "/"). Not folded.
std::string absoluteOf(std::string_view path, std::string_view cwd, std::string_view home);
std::string realOfLongestPart(std::string_view absolutePath);
Resolved resolve(std::string_view path, std::string_view cwd, std::string_view home);

// While one lives on a thread, resolve() remembers its answers there: one decision names the
// same paths in several checks and asks the system once for each.
class ResolveScope {
public:
    ResolveScope();
    ~ResolveScope();
    ResolveScope(const ResolveScope&) = delete;
    ResolveScope& operator=(const ResolveScope&) = delete;

private:
    bool m_owner = false;
};
// The folded form of the first path lying in one of the places (compared in lower case).
std::optional<std::string> closed(const std::vector<std::string>& paths, const GuardRequest& request,
                                  const std::vector<std::string>& places, const GuardContext& context);

// ---- Write targets, hand-in rule, program words ----

// Where a write to `path` lands, as the kernel walks it (every link followed, the last one's even
// when it points at nothing yet) and as a program that tidies ".." first: one entry when both
// agree. `unreadable` is set for a way that cannot be told here (a loop, a link through /proc).
std::vector<std::string> landings(std::string_view path, std::string_view cwd, std::string_view home,
                                  bool& unreadable);
// The first place a write to one of `paths` lands outside every one of `roots`, or nothing (also
// when there are no roots to keep to).
std::optional<std::string> leavesWriteRoots(const std::vector<std::string>& paths, std::string_view cwd,
                                            std::string_view home, const std::vector<std::string>& roots);
std::string outsideWriteRootsDeny(std::string_view place);
// Whether git would take `folder` for a git folder, whatever its name (one a `.git` file points to):
// a HEAD beside objects/ or refs/, or beside a worktree folder's commondir.
bool looksLikeGitFolder(const std::string& folder);
// The folder that a write to `path` (absolute, links resolved) gives git's shape, counting the
// write itself: HEAD written beside objects/ or refs/, or a file under objects/ or refs/ of a
// folder that has a HEAD.
std::optional<std::string> gitShapeMade(std::string_view path);
// Whether a git setting ("section.key" or "section.sub.key", any case) makes git run a program of
// its own or read its settings from elsewhere.
bool gitProgramSetting(std::string_view name);
// Whether a text read as git settings names a program to run or other settings or another work
// tree to use ([core] fsmonitor, pager, hooksPath, worktree …, an alias that starts a shell, an
// include), or cannot be read for certain as git reads it.
bool settingsRunCode(std::string_view text);
// Whether a file is named like git's settings file ("config", in any case).
bool namedSettings(std::string_view path);
// The text a file tool leaves in the file at `real`: the whole text it writes, or the file's text
// now with the tool's replacements made in turn. Nothing when that cannot be told for certain.
std::optional<std::string> textAfterWrite(const GuardRequest& request, const std::string& real);
// Whether `path` (absolute, links resolved) lies in a git folder however it is named (one a
// `.git` file points to), or in the hooks folder that the repository holding it names in
// core.hooksPath.
bool inGitPlaces(std::string_view path, std::string_view home);

// Each target once, in order of first appearance; capped at `kMaxNames` * 16 entries.
std::vector<std::string> writeTargets(const CommandList& commands);
// The same; `capped` tells that the list stopped at its cap, so the call cannot be read whole.
std::vector<std::string> writeTargets(const CommandList& commands, bool& capped);
// The targets of several lists in turn (the command words, then the shell words).
std::vector<std::string> writeTargets(std::initializer_list<const CommandList*> lists, bool& capped);
bool under(std::string_view path, std::string_view folder);
std::optional<std::string> linkedInside(std::string_view folder);
std::optional<std::string> handInRule(const GuardRequest& request, std::string_view handIn);
std::optional<std::string> oddFile(std::string_view path);
const CommandForm* firstForm(const std::vector<CommandForm>& forms, const CommandList& commands);
std::vector<std::string> programWords(const std::vector<std::string>& words);
// Where programWords starts; words.size() when it runs past the end.
std::size_t programStart(const std::vector<std::string>& words);

// ---- Push routes and the hold ----

// One git question on its own, with a deadline of its own (the chat host asks when it opens a
// session).
std::optional<std::string> gitConfigValue(const std::string& folder, const std::string& key,
                                          const std::optional<std::string>& hold);
std::optional<bool> pushRouteInConfig(const std::string& folder, const std::optional<std::string>& hold);
GuardGit::Environment withoutHold(GuardGit::Environment environment,
                                  const std::optional<std::string>& folder);

bool aliasPushes(const CommandList& commands, std::string_view cwd, std::string_view home,
                 const std::optional<std::string>& hold, GuardGit& git);
bool pushEscapesHold(const CommandList& commands, std::string_view cwd, std::string_view home,
                     const std::function<std::optional<bool>(const std::string&)>& config);

// ---- Network exits ----

struct Exit {
    std::string host;
    std::optional<std::string> address;
    bool operator==(const Exit&) const = default;
};
std::vector<Exit> exitHosts(const GuardRequest& request, const CommandList& commandWords);
std::optional<std::string> bareHost(std::string_view word);
std::optional<GuardAsk> firstExit(const GuardRequest& request, const CommandList& commandWords,
                                  const GuardContext& context);
// The same, with the shell words of the request's own text when the caller already has them.
std::optional<GuardAsk> firstExit(const GuardRequest& request, const CommandList& commandWords,
                                  const CommandList* rawShellWords, const GuardContext& context);
std::vector<Exit> exitHosts(const GuardRequest& request, const CommandList& commandWords,
                            const CommandList* rawShellWords);

// ---- Command yeses and folder prints ----

std::string hashFile(const std::string& path);
std::map<std::string, std::string> hashes(const std::vector<std::string>& words, const std::string& folder);
std::string entryLine(const struct stat& status);
std::optional<std::string> folderPrint(const std::vector<std::string>& roots);
bool grantable(const std::vector<std::string>& words);
bool yesMatches(const CommandYes& yes, const GuardRequest& request, const GuardContext& context);

// ---- Words the guard cannot read ----

// A program word that comes out of a variable or a substitution, or ANSI-C quoting anywhere.
bool unreadableWords(std::string_view text);
// A script or code hidden from the splits: a shell or interpreter fed its script by a pipe, a
// here-string, /dev/stdin, a file or an expansion (sh -c "$(…)"), an interpreter's inline code
// (python3 -c, node -e, perl -e), a script written and run in the same text, env -S, alias
// definitions, git settings (git -c, git config) and options (--git-dir, --exec-path=) that make
// it run a program or read other settings, any variable set other than those known to carry plain
// data (read, printf -v and for set one without "=" too), libraries loaded by name (ssh-keygen
// -D, enable -f), the commands of tar, vim, less and gdb, and xargs or parallel handing read
// words to a program that deletes or runs commands.
bool hidesScript(std::string_view text);
// The words of each simple command as the hidden-script reader sees them (redirections left
// out), then those of the substitutions it met, read the same way.
CommandList scriptWords(std::string_view text);
// Whether a text names a push or the settings the push hold is given, for a session whose pushes
// are held: a hidden script that does is asked about as a push past the hold.
bool namesHiddenPush(std::string_view text);

// ---- The decision ----

GuardVerdict decide(const GuardRequest& request, const GuardContext& context);
// The same with the git that push checks ask (a test hands in a slow one).
GuardVerdict decide(const GuardRequest& request, const GuardContext& context, GuardGit& git);
std::optional<GuardAsk> questions(const GuardRequest& request, const CommandList& commandWords,
                                  const CommandList& shellWords, const GuardContext& context, GuardGit& git);
std::optional<GuardAsk> laterQuestions(const GuardRequest& request, const CommandList& commandWords,
                                       const CommandList& shellWords, const GuardContext& context);

}  // namespace velmor::GuardRules
