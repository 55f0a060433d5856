/*
 * Turns one tool call into a verdict: deny, ask, pass or allow. decide() splits a command twice,
 * once blind to quotes and once aware of them, collects the names the call touches, and runs its
 * checks in a fixed order in which the first hit wins. Denials for closed places and write roots
 * come first, then text too large or unreadable to judge, then questions(), which picks checks by
 * the kind of call. What gets through those goes to commonTail(), which tries firstExit() and then
 * laterQuestions(). Much of the work compares a path in several resolved forms, since a link can
 * give one file many names.
 */
#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <unordered_set>

#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardTables.h"
#include "velmor_helper/guard/GuardText.h"

namespace velmor::GuardRules {

using namespace guardtext;
using Kind = GuardRequest::Kind;

namespace {

// Counts path parts the way a file system sees them: "/a//b/" has two, as repeated and trailing
// slashes add none.
std::size_t nonEmptyParts(std::string_view name) {
    std::size_t parts = 0;
    bool inPart = false;
    for (char c : name) {
        if (c == '/')
            inPart = false;
        else if (!inPart) {
            inPart = true;
            ++parts;
        }
    }
    return parts;
}

bool beginsAsPath(std::string_view name) {
    return startsWith(name, "/") || startsWith(name, "~") || startsWith(name, "./") ||
           startsWith(name, "../");
}

bool isOpener(std::string_view name) {
    return name == "open" || name == "xdg-open" || name == "kde-open" || name == "kde-open5";
}

bool isWebWord(std::string_view word) {
    auto head = asciiLower(word.substr(0, 6));
    return startsWith(head, "http:") || startsWith(head, "https:");
}

// Whether some command word opens an app or a file: an opener followed by anything but web
// addresses, or by nothing.
bool opensSomething(const CommandList& commands) {
    for (const auto& command : commands) {
        // From the end: whether every word from k on is a web address.
        bool restAllWeb = true;
        for (std::size_t k = command.size(); k-- > 0;) {
            if (isOpener(lastSlashPart(command[k])) && (k + 1 == command.size() || !restAllWeb)) return true;
            restAllWeb = restAllWeb && isWebWord(command[k]);
        }
    }
    return false;
}

// The characters that make a "$" before them an expansion, including digits and the special
// parameters. A "$" followed by anything else, such as a slash or a space, is plain text.
bool shellNameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '{' || c == '(' || c == '@' || c == '*' || c == '#' || c == '?' || c == '!' || c == '$' ||
           c == '-';
}

// NAME= at the start of a word: a variable setting before a command.
bool isAssignment(std::string_view word) {
    // "A=1" and "_b2=" count; "=x" has no name, "1A=x" starts with a digit and "a-b=x" has a
    // character no variable name allows.
    auto eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    for (std::size_t i = 0; i < eq; ++i) {
        char c = word[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
              (i > 0 && c >= '0' && c <= '9')))
            return false;
    }
    return true;
}

// After these words the shell still expects a program, so in "if $X" or "A=1 $X" the $X is a
// program word. Wrappers are matched by their last path part, so a full path to one works too.
bool keepsCommandStart(std::string_view word) {
    static const std::initializer_list<std::string_view> words = {
        "if", "then", "else", "elif", "do", "while", "until", "!", "{", "time", "fi", "done", "}", "esac"};
    for (auto w : words)
        if (word == w) return true;
    return wrappers().count(lastSlashPart(word)) > 0 || isAssignment(word);
}

}  // namespace

// Words the guard cannot read as written: a program word that comes out of a variable, a
// substitution or backquotes (X=rm; $X -rf d), and ANSI-C or locale quoting anywhere
// ($'\x72m'). The splits see such a word only as text, so the call is asked, never passed.
bool unreadableWords(std::string_view text) {
    // commandStart says that the next word would be a program. afterRedirect says that the next
    // word is only a redirect's target, which leaves commandStart as it was: in ">out $X" the
    // program is still to come.
    bool commandStart = true;
    bool afterRedirect = false;
    bool inBackquote = false;
    std::string word;
    // programWord is fixed at a word's first character and expanded is set once an expansion is
    // seen in it. In "X=rm; $X" the semicolon sets commandStart again, so $X is a program word and
    // the text is unreadable; in "echo $X" it is an argument and is accepted.
    bool programWord = false;
    bool expanded = false;
    // Closes the current word and returns true when it makes the text unreadable. With no word
    // open it changes nothing, so runs of blanks do no harm. An assignment may hold an expansion,
    // as "A=$B" runs nothing by itself.
    auto endWord = [&]() {
        if (word.empty() && !expanded) return false;
        bool wasProgram = programWord;
        if (wasProgram && expanded && !isAssignment(word)) return true;
        if (afterRedirect)
            afterRedirect = false;
        else if (wasProgram)
            commandStart = keepsCommandStart(word);
        word.clear();
        expanded = false;
        programWord = false;
        return false;
    };
    // Has to run before a character is added or expanded is set, because an empty word is how it
    // recognises the first character.
    auto beginChar = [&]() {
        if (word.empty() && !expanded) programWord = commandStart && !afterRedirect;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        char next = i + 1 < text.size() ? text[i + 1] : '\0';
        switch (c) {
            case ' ':
            case '\t':
                if (endWord()) return true;
                continue;
            case ';':
            case '&':
            case '|':
            case '\n':
            case '\r':
            case '(':
                if (endWord()) return true;
                commandStart = true;
                afterRedirect = false;
                continue;
            case ')':
                if (endWord()) return true;
                // What follows a closed substitution belongs to the outer command: in "echo
                // $(date) $X" the $X is an argument.
                commandStart = false;
                continue;
            case '>':
            case '<':
                if (endWord()) return true;
                // The "&" of ">&1" and the "|" of ">|f" belong to the redirect. Left for the next
                // round they would be read as separators and start a new command.
                while (i + 1 < text.size() &&
                       (text[i + 1] == '>' || text[i + 1] == '&' || text[i + 1] == '|'))
                    ++i;
                afterRedirect = true;
                continue;
            case '#':
                if (word.empty() && !expanded) {
                    // A comment, up to the end of its line; one that names an expansion is read on,
                    // as a here-document's body line would be.
                    const auto end = std::min(text.find('\n', i), text.size());
                    if (text.substr(i, end - i).find_first_of("$`") == std::string_view::npos) {
                        // One short of the end, so that the loop's own step lands on the line
                        // feed, which then starts a new command.
                        i = end - 1;
                        continue;
                    }
                }
                beginChar();
                word.push_back(c);
                continue;
            case '`':
                if (inBackquote) {  // the end of a substitution: its last word ends here
                    if (endWord()) return true;
                    inBackquote = false;
                    commandStart = false;
                    continue;
                }
                beginChar();
                // A substitution standing as the program itself cannot be read. As an argument or
                // an assignment's value it is entered instead, and its first word is treated as a
                // program word.
                if (programWord && !isAssignment(word)) return true;
                if (endWord()) return true;
                inBackquote = true;
                commandStart = true;
                continue;
            case '\\':
                beginChar();
                // The escaped character joins the word as text, so "\$X" is no expansion and "r\m"
                // is read as "rm". At the end of the text next is zero and nothing is added.
                if (next) word.push_back(next), ++i;
                continue;
            case '\'':
                beginChar();
                // Nothing expands inside single quotes. The quote pushed afterwards keeps '' from
                // looking like no word at all, and keeps a quoted 'if' from matching the shell's
                // keyword.
                for (++i; i < text.size() && text[i] != '\''; ++i) word.push_back(text[i]);
                word.push_back('\'');
                continue;
            case '"':
                beginChar();
                for (++i; i < text.size() && text[i] != '"'; ++i) {
                    if (text[i] == '\\' && i + 1 < text.size()) {
                        word.push_back(text[++i]);
                        continue;
                    }
                    // Double quotes keep blanks and separators in the word but still let "$" and
                    // backquotes expand, so "$X" in quotes is as unreadable in program position as
                    // without them.
                    if ((text[i] == '$' && i + 1 < text.size() && shellNameStart(text[i + 1])) ||
                        text[i] == '`')
                        expanded = true;
                    word.push_back(text[i]);
                }
                if (programWord && expanded && !isAssignment(word)) return true;
                continue;
            case '$':
                beginChar();
                if (next == '\'' || next == '"') return true;  // ANSI-C or locale quoting
                if (next == '(') {
                    if (programWord && !isAssignment(word)) return true;
                    // A substitution inside an argument: its own first word is a program word.
                    word.push_back('$');
                    // The pushed "$" makes the word non-empty, so that endWord() really closes it.
                    // In "> $(f)" this uses up afterRedirect; otherwise f would be taken for the
                    // redirect's target and not for a program.
                    if (endWord()) return true;
                    commandStart = true;
                    ++i;
                    continue;
                }
                if (shellNameStart(next)) {
                    expanded = true;
                    if (programWord && !isAssignment(word)) return true;
                }
                word.push_back(c);
                continue;
            default:
                beginChar();
                word.push_back(c);
        }
    }
    return endWord();
}

namespace {

struct Names {
    std::vector<std::string> checked;
    std::vector<std::string> closedOnly;  // names with a line feed: checked against closed places only
    // Set when a name broke a limit and so went unchecked; decide() asks because of it once its
    // denials are done.
    bool tooLarge = false;
};

Names sortNames(std::vector<std::string> names) {
    Names out;
    for (auto& name : names) {
        // Folding comes before the size tests, so a long absolute name is measured in its folded
        // form.
        if (startsWith(name, "/") && name.size() > kMaxNameBytes) name = fold(name);
        bool lineFeed = contains(name, "\n");
        // A long text with a space that does not begin like a path is taken for prose, such as a
        // message argument. It is dropped and does not set tooLarge.
        bool prose = contains(name, " ") && name.size() > kMaxNameBytes && !beginsAsPath(name);
        if (lineFeed || prose) {
            if (lineFeed && name.size() <= kMaxNameBytes) out.closedOnly.push_back(std::move(name));
            continue;
        }
        if (name.size() > kMaxNameBytes || nonEmptyParts(name) > kMaxNameParts) {
            out.tooLarge = true;
            continue;
        }
        out.checked.push_back(std::move(name));
    }
    std::sort(out.checked.begin(), out.checked.end());
    // Without duplicates, decide() holds the number of different names against kMaxNames, not the
    // number of mentions.
    out.checked.erase(std::unique(out.checked.begin(), out.checked.end()), out.checked.end());
    return out;
}

// `fileTool` is the file tool's call whose text can be read; a command's writes carry no text.
std::optional<std::string> codeRunsLaterIn(const Resolved& r, std::string_view home,
                                           const GuardRequest* fileTool = nullptr) {
    // All three forms are tried because a link can lead to such a place under another name.
    // Whichever matches, the folded form is returned for the question.
    for (const auto* form : {&r.folded, &r.real, &r.realAsWritten})
        if (GuardTables::codeRunsLater(*form, home)) return r.folded;
    if (inGitPlaces(r.real, home)) return r.folded;
    // What the write makes, not only what is there: git takes any folder of the right shape for
    // a git folder, and reads a settings file from wherever such a folder is.
    if (gitShapeMade(r.real)) return r.folded;
    if (namedSettings(r.folded) || namedSettings(r.real)) {
        // Only a file tool's call can show what the file will hold. For a command, or when the
        // result cannot be worked out, text is empty and the write is reported without being read.
        auto text = fileTool ? textAfterWrite(*fileTool, r.real) : std::nullopt;
        if (!text || settingsRunCode(*text)) return r.folded;
    }
    return std::nullopt;
}

// One command can make a folder's objects/ or refs/ and write its HEAD, so that neither is on
// disk when it is read: a HEAD written is judged with what the same command makes (the folders
// mkdir names and the other files it writes).
std::optional<std::string> shapeMadeTogether(const CommandList& commandWords,
                                             const std::vector<Resolved>& written, std::string_view cwd,
                                             std::string_view home) {
    // For "mkdir -p d/refs; echo x > d/HEAD" this holds d/HEAD and d/refs in resolved form. The
    // HEAD's folder is d, refs lies under it, and the write is reported although d may not exist
    // yet.
    std::vector<std::string> made;
    for (const auto& r : written) made.push_back(r.real);
    for (const auto& command : commandWords) {
        auto words = programWords(command);
        if (words.empty() || lastSlashPart(words.front()) != "mkdir") continue;
        for (std::size_t k = 1; k < words.size(); ++k)
            if (!startsWith(words[k], "-")) made.push_back(resolve(words[k], cwd, home).real);
    }
    for (const auto& r : written) {
        if (lastSlashPart(r.real) != "HEAD") continue;
        const std::string folder = r.real.substr(0, r.real.rfind('/'));
        for (const auto& place : made)
            if (under(place, folder + "/objects") || under(place, folder + "/refs")) return r.folded;
    }
    return std::nullopt;
}

// firstExit() goes first, so its question is the one shown when both steps would have one.
std::optional<GuardAsk> commonTail(const GuardRequest& request, const CommandList& commandWords,
                                   const CommandList& shellWords, const GuardContext& context) {
    // The shell words of the expanded text are those of the request's own text when nothing
    // was expanded.
    bool same = request.command && request.command->find("$HOME") == std::string::npos &&
                request.command->find("${HOME}") == std::string::npos;
    if (auto exit = firstExit(request, commandWords, same ? &shellWords : nullptr, context)) return exit;
    return laterQuestions(request, commandWords, shellWords, context);
}

std::string unknownTool(std::string_view tool) {
    return "using " + std::string(tool) + ", a tool Velmor does not know";
}

std::string toolWord(std::string_view tool) {
    // The last "__" is used, so "mcp__files__write_file" gives "write_file"; a name without one is
    // returned whole.
    std::size_t at = tool.rfind("__");
    return std::string(at == std::string_view::npos ? tool : tool.substr(at + 2));
}

// Tells whether a search starting at form would reach place; both must already be lower-cased.
// "/home/a" reaches "/home/a/.ssh" but not "/home/ab/.ssh", because the character after the shared
// start has to be a slash.
bool liesInLower(std::string_view form, std::string_view place) {
    if (form == "/" || form == place) return true;
    return place.size() > form.size() && startsWith(place, form) &&
           (endsWith(form, "/") || place[form.size()] == '/');
}

}  // namespace

GuardVerdict decide(const GuardRequest& request, const GuardContext& context) {
    GuardGit git;
    return decide(request, context, git);
}

GuardVerdict decide(const GuardRequest& request, const GuardContext& context, GuardGit& git) {
    ResolveScope remembered;
    if (request.kind == Kind::AskTool) return GuardVerdict::deny(kAskToolDeny);

    std::string expanded;
    CommandList cw, sw;
    bool tooLarge = false;
    if (request.command) {
        // Expansion comes before the splits and before unreadableWords(), so a program written as
        // "$HOME/bin/x" is judged as a path and not as a variable.
        expanded = expandHome(*request.command, context.home);
        cw = commandWords(expanded);
        sw = shellWords(expanded);
        // What lies past the splitters' cut is never read, so such a call cannot be passed.
        if (beyondCut(expanded)) tooLarge = true;
    }

    auto names = sortNames(pathNames(request, cw, sw));
    tooLarge = tooLarge || names.tooLarge;
    // Stops before any name is checked, which bounds the work below. The tooLarge flag waits until
    // later, so a call that also names a closed place is still denied.
    if (names.checked.size() > kMaxNames) return GuardVerdict::ask(GuardAsk::irreversible(kTooLarge));

    auto toCheck = names.checked;
    toCheck.insert(toCheck.end(), names.closedOnly.begin(), names.closedOnly.end());
    if (auto hit = closed(toCheck, request, context.denied, context))
        return GuardVerdict::deny(closedPlaceDeny(*hit));

    std::vector<std::string> targets;
    if (request.kind == Kind::Command) {
        bool capped = false;
        targets = writeTargets({&cw, &sw}, capped);
        tooLarge = tooLarge || capped;
    } else if (request.kind == Kind::WriteFile) {
        targets = request.paths;
    }
    // The first check held every name against context.denied. This one holds only what the call
    // writes against deniedWrite, so a place can be closed to writing and still be open to
    // reading.
    if (auto hit = closed(targets, request, context.deniedWrite, context))
        return GuardVerdict::deny(closedPlaceDeny(*hit));

    // The file tools write outside Claude Code's sandbox: only this check keeps them in the
    // folders of the work, wherever a link on the way points.
    if (request.kind == Kind::WriteFile)
        if (auto outside = leavesWriteRoots(request.paths, request.cwd, context.home, context.writeRoots))
            return GuardVerdict::deny(outsideWriteRootsDeny(*outside));

    // In this mode handInRule() settles what the denials above let through. The call passes or is
    // denied here, and none of the questions below are put.
    if (context.handIn) {
        if (auto message = handInRule(request, *context.handIn)) return GuardVerdict::deny(*message);
        return GuardVerdict::pass();
    }

    if (request.kind == Kind::ReadFile) {
        for (const auto& path : request.paths) {
            auto r = resolve(path, request.cwd, context.home);
            struct stat st {};
            // Reading a FIFO or a device can block or never end. A path that does not exist is
            // left to the tool, and folders are allowed because the search tools take them.
            if (::stat(r.real.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
                return GuardVerdict::deny(kNotPlainFile);
        }
    }

    if (tooLarge || request.incomplete) return GuardVerdict::ask(GuardAsk::irreversible(kTooLarge));
    // questions() judges the split words, so it can only be relied on once the text is known to
    // run as it is written.
    if (request.kind == Kind::Command && (unreadableWords(expanded) || hidesScript(expanded))) {
        // What the guard cannot read, the push hold cannot see either.
        if (context.holdsPushes && namesHiddenPush(expanded))
            return GuardVerdict::ask(GuardAsk::irreversible(kPushPastHold));
        return GuardVerdict::ask(GuardAsk::irreversible(kUnreadable));
    }

    if (auto question = questions(request, cw, sw, context, git)) return GuardVerdict::ask(*question);

    if (request.kind == Kind::Command && request.leavesSandbox) {
        // Stored yeses are looked at only after questions() found nothing, so a yes to leaving the
        // sandbox does not cover a command that raises a question of its own.
        for (const auto& yes : context.yeses)
            if (yesMatches(yes, request, context)) return GuardVerdict::allow();
        std::vector<std::string> first = cw.empty() ? std::vector<std::string>{} : programWords(cw.front());
        return GuardVerdict::ask(GuardAsk::outsideSandbox(GuardTables::family(first).value_or(kThisCommand)));
    }
    // bypassFeel changes only the final answer; it skips none of the checks above.
    return context.bypassFeel ? GuardVerdict::allow() : GuardVerdict::pass();
}

std::optional<GuardAsk> questions(const GuardRequest& request, const CommandList& commandWords,
                                  const CommandList& shellWords, const GuardContext& context, GuardGit& git) {
    switch (request.kind) {
        case Kind::WriteFile:
            for (const auto& path : request.paths) {
                auto r = resolve(path, request.cwd, context.home);
                if (auto hit = codeRunsLaterIn(r, context.home, &request))
                    return GuardAsk::codeRunsLater(*hit);
                if (oddFile(r.real) == "second") return GuardAsk::secondName(r.folded);
            }
            return commonTail(request, commandWords, shellWords, context);
        case Kind::OtherServer: {
            auto word = toolWord(request.tool);
            if (auto changing = GuardTables::serverWrite(word))
                return GuardAsk::irreversible("a \"" + *changing + "\" call to " +
                                              request.server.value_or("a tool server"));
            // The server's own switch comes last, so a more specific question from the tail is
            // shown in its place.
            if (auto tail = commonTail(request, commandWords, shellWords, context)) return tail;
            if (request.server && context.askServers.count(*request.server))
                return GuardAsk::serverCall(*request.server, word);
            return std::nullopt;
        }
        case Kind::Command: {
            if (auto form = firstForm(GuardTables::appleEvents(), commandWords))
                return GuardAsk::appleEvents(form->what);
            if (opensSomething(commandWords)) return GuardAsk::appleEvents(kOpening);
            if (aliasPushes(commandWords, request.cwd, context.home, context.holdFolder, git))
                return GuardAsk::irreversible(context.holdsPushes ? kPushPastHold : kPlainPush);
            // git's push programs run by their own names go around the hold's address rewrite.
            for (const auto& command : commandWords) {
                // A command without a program, such as a bare assignment, has its start at or past
                // the end. Comparing the last path part also catches a push program called by its
                // full path.
                const std::size_t at = programStart(command);
                if (at >= command.size()) continue;
                const auto program = lastSlashPart(command[at]);
                if (program == "git-send-pack" || program == "git-push" || program == "git-http-push")
                    return GuardAsk::irreversible(context.holdsPushes ? kPushPastHold : kPlainPush);
            }
            if (firstForm(GuardTables::sidePushes(), commandWords))
                return GuardAsk::irreversible(context.holdsPushes ? kPushPastHold : kPlainPush);
            const auto& table = GuardTables::irreversible();
            const CommandForm* hit = nullptr;
            // The push form must stay first in the table: front() tests it alone and begin() + 1
            // leaves it out. With pushes held, one that stays within the hold raises no question
            // here, but other irreversible commands beside it are still looked for.
            if (context.holdsPushes && firstForm({table.front()}, commandWords)) {
                auto config = [&](const std::string& folder) {
                    return git.pushRouteInConfig(folder, context.holdFolder);
                };
                if (pushEscapesHold(commandWords, request.cwd, context.home, config))
                    return GuardAsk::irreversible(kPushPastHold);
                static const std::vector<CommandForm> withoutPush(table.begin() + 1, table.end());
                hit = firstForm(withoutPush, commandWords);
            } else {
                hit = firstForm(table, commandWords);
            }
            if (!hit) {
                // The quote-blind split cuts a find at its "{}" and "\\;", which hides every -exec
                // and -delete after the first; the quote-aware split keeps them in one command.
                static const std::vector<CommandForm> findForms = [] {
                    std::vector<CommandForm> forms;
                    // The forms are picked by id, so renaming either one in the table would
                    // quietly shorten this list.
                    for (const auto& form : GuardTables::irreversible())
                        if (form.id == "B.find-delete" || form.id == "B.find-exec-rm") forms.push_back(form);
                    return forms;
                }();
                hit = firstForm(findForms, shellWords);
            }
            if (!hit) hit = firstForm(GuardTables::emptyingRedirects(), shellWords);
            if (hit) return GuardAsk::irreversible(hit->what);
            std::unordered_set<std::string> looked;  // both splits name most targets
            std::vector<Resolved> written;
            for (const auto* list : {&commandWords, &shellWords})
                for (const auto& target : writeTargets(*list)) {
                    if (!looked.insert(target).second) continue;
                    auto r = resolve(target, request.cwd, context.home);
                    if (auto found = codeRunsLaterIn(r, context.home)) return GuardAsk::codeRunsLater(*found);
                    written.push_back(std::move(r));
                }
            // Runs after the loop because it needs the complete list of writes: the HEAD may be
            // written before or after the files beside it.
            if (auto found = shapeMadeTogether(commandWords, written, request.cwd, context.home))
                return GuardAsk::codeRunsLater(*found);
            return commonTail(request, commandWords, shellWords, context);
        }
        case Kind::Other:
            // A tool the guard cannot read is asked about, never passed unread.
            if (!GuardTables::quietTool(request.tool))
                return GuardAsk::irreversible(unknownTool(request.tool));
            return commonTail(request, commandWords, shellWords, context);
        default:
            return commonTail(request, commandWords, shellWords, context);
    }
}

std::optional<GuardAsk> laterQuestions(const GuardRequest& request, const CommandList& commandWords,
                                       const CommandList& shellWords, const GuardContext& context) {
    auto secretOrSecond = [&](bool secondToo) -> std::optional<GuardAsk> {
        for (const auto& path : request.paths) {
            auto r = resolve(path, request.cwd, context.home);
            // The real form catches a link with a plain name that points at a secret-looking file;
            // the question still shows the folded form.
            if (GuardTables::secretLooking(r.folded) || GuardTables::secretLooking(r.real))
                return GuardAsk::secretFile(r.folded);
            if (!secondToo) continue;
            struct stat st {};
            // Only regular files count, as a folder normally has more than one link.
            if (::stat(r.real.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink > 1)
                return GuardAsk::secondName(r.folded);
        }
        return std::nullopt;
    };
    switch (request.kind) {
        case Kind::ReadFile: {
            if (request.tool == "Grep" || request.tool == "Glob" || request.tool == "LS") {
                std::vector<std::string> roots = request.paths;
                // A search without a path covers the working folder. It can read a closed place
                // lying below its root although the call never names that place, so the roots are
                // compared with the closed places here.
                if (roots.empty()) roots.push_back(request.cwd);
                std::vector<std::string> places;
                for (const auto& place : context.denied) places.push_back(lower(place));
                for (const auto& root : roots) {
                    auto r = resolve(root, request.cwd, context.home);
                    for (const auto& form : {lower(r.real), lower(r.folded)})
                        for (const auto& place : places)
                            if (liesInLower(form, place)) return GuardAsk::searchOverClosed(r.folded);
                }
            }
            return secretOrSecond(true);
        }
        case Kind::WriteFile:
            // The second name is left out because questions() has already looked for it on each
            // path written.
            return secretOrSecond(false);
        case Kind::Command:
            for (const auto* list : {&commandWords, &shellWords})
                for (const auto& command : *list)
                    for (const auto& word : command) {
                        std::string_view text = word;
                        if (startsWith(text, "-")) {
                            // For an option only the part after its first "=" is tested, so
                            // "--env=/a/.env" is judged as "/a/.env". One without "=" is tested
                            // whole.
                            auto eq = text.find('=');
                            if (eq != std::string_view::npos) text = text.substr(eq + 1);
                        }
                        if (GuardTables::secretLooking(text)) return GuardAsk::secretFile(std::string(text));
                    }
            return std::nullopt;
        case Kind::OtherServer:
        case Kind::Other:
            for (const auto& arg : request.args) {
                // Only arguments shaped like paths are tested, so a plain word that merely
                // mentions something secret raises no question.
                bool pathy = startsWith(arg, "/") || startsWith(arg, "~") || startsWith(arg, "./") ||
                             startsWith(arg, "../") || arg == ".." || contains(arg, "/");
                if (pathy && GuardTables::secretLooking(arg)) return GuardAsk::secretFile(arg);
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

}  // namespace velmor::GuardRules
