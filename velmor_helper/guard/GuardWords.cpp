/*
 * Collects the path names in a guard request and finds whether one of them lies in a closed place.
 * pathNames picks the candidate words, and closed sends each through resolve, which makes it
 * absolute, folds its dots as text and follows links on disk, then compares the resulting forms
 * with each place. A ResolveScope held on the stack lets resolve calls on the same thread share
 * their answers; without one, each call goes to the disk again. expandHome stands apart from that
 * path and works on shell text, before or without any splitting into words.
 */
#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <unordered_map>

#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardText.h"

namespace velmor::GuardRules {

using namespace guardtext;
using ShellReader::Characters;
using ShellReader::isChar;

namespace {

// The visitor returns false at once, so the first scalar alone decides. An empty view never calls
// it and counts as no name character.
bool isNameChar(std::string_view ch) {
    if (isChar(ch, '_')) return true;
    bool name = false;
    everyScalar(ch, [&](int32_t c) {
        name = isAlphanumeric(c);
        return false;
    });
    return name;
}

}  // namespace

std::string closedPlaceDeny(std::string_view hit) {
    return "Velmor keeps " + lastPathComponent(hit) + " closed to your AI. Nothing was read or changed.";
}

const std::unordered_set<std::string_view>& wrappers() {
    static const std::unordered_set<std::string_view> set = {"env",  "sudo", "nohup",      "time", "command",
                                                             "exec", "nice", "caffeinate", "xargs"};
    return set;
}

// Entries are whole option words, so short and long spellings each need their own, and a joined
// word such as "--output=f" is not found here.
const std::unordered_set<std::string_view>& takesValue() {
    static const std::unordered_set<std::string_view> set = {"-o",
                                                             "--output",
                                                             "-O",
                                                             "--output-document",
                                                             "-H",
                                                             "--header",
                                                             "-d",
                                                             "--data",
                                                             "--data-raw",
                                                             "--data-binary",
                                                             "--data-urlencode",
                                                             "-e",
                                                             "--referer",
                                                             "-A",
                                                             "--user-agent",
                                                             "-b",
                                                             "--cookie",
                                                             "-c",
                                                             "--cookie-jar",
                                                             "-u",
                                                             "--user",
                                                             "--cacert",
                                                             "--cert",
                                                             "--key",
                                                             "-K",
                                                             "--config",
                                                             "-F",
                                                             "--form",
                                                             "-T",
                                                             "--upload-file",
                                                             "-w",
                                                             "--write-out",
                                                             "-m",
                                                             "--max-time",
                                                             "--connect-timeout",
                                                             "-r",
                                                             "--range",
                                                             "-X",
                                                             "--request",
                                                             "-P",
                                                             "--directory-prefix",
                                                             "--retry",
                                                             "-C",
                                                             "--continue-at",
                                                             "-z",
                                                             "--time-cond",
                                                             "--limit-rate",
                                                             "-Y",
                                                             "--speed-limit",
                                                             "-y",
                                                             "--speed-time"};
    return set;
}

// Puts home in place of $HOME and ${HOME}, and copies quotes, backslashes and other variables
// through as written, so the result is still shell text. Positions are byte offsets, moved on by
// the size of each character.
std::string expandHome(std::string_view text, std::string_view home) {
    Characters chars(text);
    std::string out;
    out.reserve(text.size());
    bool inSingle = false;
    std::size_t pos = 0;
    while (pos < chars.size()) {
        auto ch = chars.at(pos);
        if (isChar(ch, '\'')) {
            inSingle = !inSingle;
            out.append(ch);
            pos += ch.size();
            continue;
        }
        // The character after a backslash is copied along with it and never examined, so an
        // escaped "$" does not start a variable. A backslash at the very end is copied alone.
        if (isChar(ch, '\\')) {
            out.append(ch);
            pos += ch.size();
            if (pos < chars.size()) {
                auto next = chars.at(pos);
                out.append(next);
                pos += next.size();
            }
            continue;
        }
        if (inSingle || !isChar(ch, '$')) {
            out.append(ch);
            pos += ch.size();
            continue;
        }
        // Up to six characters after "$".
        std::vector<std::string_view> ahead;
        // Six is the length of "{HOME}", the longest spelling tested. The plain form needs five:
        // the four letters and the character that shows whether the name goes on.
        std::size_t p = pos + 1;
        while (ahead.size() < 6 && p < chars.size()) {
            ahead.push_back(chars.at(p));
            p += ahead.back().size();
        }
        auto spells = [&](std::string_view word) {
            if (ahead.size() < word.size()) return false;
            for (std::size_t i = 0; i < word.size(); ++i)
                if (!isChar(ahead[i], word[i])) return false;
            return true;
        };
        // Gives the byte offset just after the "$" and the first n characters ahead. Call it only
        // after spells has matched, which ensures that ahead holds that many.
        auto skip = [&](std::size_t n) {
            std::size_t q = pos + 1;
            for (std::size_t i = 0; i < n; ++i) q += ahead[i].size();
            return q;
        };
        if (spells("{HOME}")) {
            out.append(home);
            pos = skip(6);
            continue;
        }
        if (spells("HOME")) {
            // Four characters ahead means the text ends right after HOME, so this must be tested
            // before ahead[4] is read. "$HOME/x" has "/" there and expands; "$HOMEDIR" has "D" and
            // stays as it is.
            if (ahead.size() == 4) {
                out.append(home);
                pos = skip(4);
                continue;
            }
            if (!isNameChar(ahead[4])) {
                out.append(home);
                pos = skip(4);
                continue;
            }
        }
        // Only the "$" is consumed. What follows goes through the loop again, so a quote or
        // backslash right after it still gets its own handling.
        out.push_back('$');
        pos += 1;
    }
    return out;
}

namespace {

bool isPathName(std::string_view w) {
    return startsWith(w, "/") || startsWith(w, "~") || startsWith(w, "./") || startsWith(w, "../") ||
           w == ".." || contains(w, "/");
}

// Cuts at the first "=", so "--out=/a=b" gives "/a=b". A word without a leading dash comes back
// whole, even with "=" in it.
std::string_view optionValue(std::string_view w) {
    if (startsWith(w, "-")) {
        auto eq = w.find('=');
        if (eq != std::string_view::npos) return w.substr(eq + 1);
    }
    return w;
}

}  // namespace

// Starts from the request's own paths and adds more by kind. The names keep the spelling they had,
// may repeat, and may be relative, since closed resolves them later against the request's folder.
std::vector<std::string> pathNames(const GuardRequest& request, const CommandList& commandWords,
                                   const CommandList& shellWords) {
    std::vector<std::string> names = request.paths;
    using Kind = GuardRequest::Kind;
    switch (request.kind) {
        case Kind::Command:
            // Both readings of the command are searched, so a path that shows up in just one of
            // them still counts. Program names are searched too, as they are words like the rest.
            for (const auto* list : {&commandWords, &shellWords})
                for (const auto& command : *list)
                    for (const auto& word : command) {
                        auto value = optionValue(word);
                        if (isPathName(value)) names.emplace_back(value);
                    }
            // The working folder is added so that a command run inside a closed place is caught
            // even when it names no path.
            names.push_back(request.cwd);
            break;
        case Kind::Door:
        case Kind::OtherServer:
        case Kind::Other:
            // Arguments here are free text, so a slash alone is not enough: "://" marks a web
            // address and a line break marks longer text, and both are left out.
            for (const auto& arg : request.args)
                if ((startsWith(arg, "/") || startsWith(arg, "~") || startsWith(arg, "..") ||
                     contains(arg, "/")) &&
                    !contains(arg, "://") && !contains(arg, "\n"))
                    names.push_back(arg);
            break;
        case Kind::ReadFile:
        case Kind::WriteFile:
            // A file tool that names no path is judged by the folder it runs in.
            if (request.paths.empty()) names.push_back(request.cwd);
            break;
        default:
            break;
    }
    return names;
}

// Works on the text alone and never looks at the disk. "/a/./b//../c" becomes "/a/c"; a ".." at
// the root is dropped, and an empty path gives "/". The result starts with "/" and has no trailing
// slash unless it is the root itself.
std::string fold(std::string_view path) {
    std::vector<std::string_view> kept;
    for (auto part : splitDroppingEmpty(path, '/')) {
        if (part == ".") continue;
        if (part == "..") {
            if (!kept.empty()) kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    if (kept.empty()) return "/";
    std::string out;
    for (auto part : kept) {
        out.push_back('/');
        out.append(part);
    }
    return out;
}

namespace {

// realpath fails when a part of the path does not exist, which is why realOfLongestPart retries
// with shorter paths.
std::optional<std::string> realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

}  // namespace

// Follows links even for a file that does not exist yet. It takes names off the end until realpath
// succeeds, then puts them back. If /tmp links to /private/tmp and holds no "new", "/tmp/new/f"
// sets aside "f" and "new", resolves "/tmp" and gives "/private/tmp/new/f".
std::string realOfLongestPart(std::string_view absolutePath) {
    std::string path(absolutePath);
    if (auto whole = realPath(path)) return *whole;
    std::vector<std::string> rest;
    while (true) {
        // Trailing slashes are left off first, so "/a/b/" gives up "b" and not an empty name. When
        // nothing but slashes is left, there is no parent to try and the textual fold is the
        // answer.
        auto end = path.find_last_not_of('/');
        if (path == "/" || end == std::string::npos) return fold(absolutePath);
        std::string trimmed = path.substr(0, end + 1);
        auto slash = trimmed.rfind('/');
        // A slash at position 0 would leave an empty parent, so the root is named outright.
        std::string parent =
            slash == std::string::npos || slash == 0 ? std::string("/") : trimmed.substr(0, slash);
        std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
        if (parent == path) return fold(absolutePath);
        rest.push_back(std::move(last));
        path = std::move(parent);
        if (auto real = realPath(path)) {
            std::string joined = *real;
            // The names were set aside last one first, so they are joined in reverse. fold then
            // removes the double slash that appears when the real part is "/", and any dots among
            // the names put back.
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) joined += "/" + *it;
            return fold(joined);
        }
    }
}

namespace {
// Null means that no scope is open and resolve remembers nothing. Each thread has its own pointer,
// so no lock is needed, but a scope must end on the thread where it began.
thread_local std::unordered_map<std::string, Resolved>* t_resolved = nullptr;
}  // namespace

// The outermost scope creates the map and owns it. A nested one finds it in place and just shares
// it.
ResolveScope::ResolveScope() {
    if (t_resolved) return;
    t_resolved = new std::unordered_map<std::string, Resolved>();
    m_owner = true;
}

// Only the owner frees the map, so the end of a nested scope keeps the answers for the outer one.
// The reset to null lets a later scope start with an empty map.
ResolveScope::~ResolveScope() {
    if (!m_owner) return;
    delete t_resolved;
    t_resolved = nullptr;
}

// Yields a path that begins with "/" but may still hold dots and double slashes, which fold or
// realpath deal with. With home "/h", "~/a" gives "/h/a", because substr(1) keeps the slash. A cwd
// that is not absolute is replaced by the root.
std::string absoluteOf(std::string_view path, std::string_view cwd, std::string_view home) {
    std::string p;
    if (path == "~")
        p = home;
    else if (startsWith(path, "~/"))
        p = std::string(home) + std::string(path.substr(1));
    else
        p = path;
    if (!startsWith(p, "/")) p = (startsWith(cwd, "/") ? std::string(cwd) : std::string("/")) + "/" + p;
    return p;
}

// Returns the path as folded text, that text with links followed, and the written path with links
// followed. Inside a ResolveScope the first answer is kept, so a link changed during the scope is
// not noticed.
Resolved resolve(std::string_view path, std::string_view cwd, std::string_view home) {
    std::string key;
    if (t_resolved) {
        // The zero bytes keep the three parts apart: path "ab" with cwd "c" and path "a" with cwd
        // "bc" get different keys. All three belong in the key because each can change the result.
        key.reserve(path.size() + cwd.size() + home.size() + 2);
        key.append(path).push_back('\0');
        key.append(cwd).push_back('\0');
        key.append(home);
        if (auto it = t_resolved->find(key); it != t_resolved->end()) return it->second;
    }
    const std::string p = absoluteOf(path, cwd, home);
    Resolved r;
    r.folded = fold(p);
    r.real = realOfLongestPart(r.folded);
    // Folding drops ".." as text, while the disk follows a link first. If /a/l links to /x/y,
    // "/a/l/../f" folds to "/a/f" but opens "/x/f". The unfolded path is therefore resolved too,
    // but only when a whole part is "..", since otherwise both walks lead to the same file.
    bool dotted = false;
    for (auto part : splitDroppingEmpty(p, '/'))
        if (part == "..") dotted = true;
    r.realAsWritten = dotted ? realOfLongestPart(p) : r.real;
    if (t_resolved) t_resolved->emplace(std::move(key), r);
    return r;
}

namespace {

// The match must end at a slash, so "/a/b" holds "/a/b/c" but not "/a/bc". Both sides must already
// be in the same letter case.
bool liesIn(std::string_view form, std::string_view place) {
    if (place == "/" || form == place) return true;
    if (endsWith(place, "/")) return startsWith(form, place);
    return form.size() > place.size() && startsWith(form, place) && form[place.size()] == '/';
}

}  // namespace

// Returns the first path with a form in a closed place, folded but in its own letter case, or
// nothing. The places are lowered but not resolved, so they must be given as absolute paths.
std::optional<std::string> closed(const std::vector<std::string>& paths, const GuardRequest& request,
                                  const std::vector<std::string>& places, const GuardContext& context) {
    if (places.empty() || paths.empty()) return std::nullopt;
    std::vector<std::string> lowered;
    lowered.reserve(places.size());
    for (const auto& place : places) lowered.push_back(lower(place));
    for (const auto& path : paths) {
        auto r = resolve(path, request.cwd, context.home);
        // One matching form is enough. The real forms catch a link that leads into a closed place
        // from outside, and the folded one catches a place listed under its link's name. Lower
        // case makes "/A/B" match "/a/b", as on a disk that ignores case.
        std::string forms[3] = {lower(r.folded), lower(r.real), lower(r.realAsWritten)};
        for (const auto& place : lowered)
            for (const auto& form : forms)
                if (liesIn(form, place)) return r.folded;
    }
    return std::nullopt;
}

}  // namespace velmor::GuardRules
