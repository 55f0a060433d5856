#include <limits.h>
#include <stdlib.h>
#include <unicode/ubrk.h>
#include <unicode/utext.h>

#include <memory>
#include <unordered_map>

#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardText.h"

namespace velmor::GuardRules {

using namespace guardtext;

namespace {

// The characters (grapheme clusters) of a text, except that a carriage return and line feed are
// two. An ASCII text is walked byte by byte without ICU.
class Characters {
public:
    explicit Characters(std::string_view text) : m_text(text) {
        for (unsigned char c : text)
            if (c >= 0x80) {
                m_ascii = false;
                break;
            }
        if (m_ascii) return;
        UErrorCode status = U_ZERO_ERROR;
        m_utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
        m_breaks = ubrk_open(UBRK_CHARACTER, "", nullptr, 0, &status);
        if (U_SUCCESS(status)) ubrk_setUText(m_breaks, m_utext, &status);
        if (U_FAILURE(status)) m_ascii = true;  // fall back to bytes rather than fail
    }
    ~Characters() {
        if (m_breaks) ubrk_close(m_breaks);
        if (m_utext) utext_close(m_utext);
    }
    Characters(const Characters&) = delete;
    Characters& operator=(const Characters&) = delete;

    // The end of the character that starts at `pos`.
    std::size_t endOf(std::size_t pos) const {
        if (pos >= m_text.size()) return m_text.size();
        if (m_ascii) return pos + 1;
        if (m_text[pos] == '\r') return pos + 1;
        int32_t end = ubrk_following(m_breaks, static_cast<int32_t>(pos));
        if (end == UBRK_DONE || static_cast<std::size_t>(end) <= pos) return m_text.size();
        return static_cast<std::size_t>(end);
    }
    std::string_view at(std::size_t pos) const { return m_text.substr(pos, endOf(pos) - pos); }
    std::size_t size() const { return m_text.size(); }

private:
    std::string_view m_text;
    bool m_ascii = true;
    UText* m_utext = nullptr;
    UBreakIterator* m_breaks = nullptr;
};

bool isChar(std::string_view ch, char c) {
    return ch.size() == 1 && ch[0] == c;
}
bool isSeparator(std::string_view ch) {
    if (ch.size() != 1) return false;
    switch (ch[0]) {
        case ';':
        case '&':
        case '|':
        case '\n':
        case '\r':
        case '(':
        case ')':
        case '`':
            return true;
        default:
            return false;
    }
}
bool isBlank(std::string_view ch) {
    return isChar(ch, ' ') || isChar(ch, '\t');
}

// The quote-aware split reads as the shell does: comments, here-document bodies as text, and the
// substitutions inside double quotes and bodies as commands of their own (after the others). The
// quote-blind split reads every word of the text as a command word.
CommandList split(std::string_view text, bool quoteAware, int depth = 0) {
    Characters chars(text);
    CommandList result;
    Command command;
    std::string word;
    bool started = false;
    bool quoted = false;  // a quote or backslash in the word
    std::vector<HereDoc> hereDocs;
    bool hereNext = false, hereStrip = false;
    std::vector<std::string_view> substitutions;
    std::size_t count = 0;
    auto endWord = [&] {
        if (quoteAware && started && hereNext) hereDocs.push_back({word, hereStrip, quoted});
        if (quoteAware ? started : !word.empty()) {
            if (quoteAware && started) hereNext = false;
            command.push_back(std::move(word));
        }
        word.clear();
        started = false;
        quoted = false;
    };
    auto endCommand = [&] {
        endWord();
        if (!command.empty()) result.push_back(std::move(command));
        command.clear();
    };
    std::size_t pos = 0;
    std::string_view previous;
    // Reads the next character, or stops at the end or the character limit.
    auto take = [&](std::string_view& ch) {
        if (pos >= chars.size() || count >= kMaxCommandCharacters) return false;
        ch = chars.at(pos);
        pos += ch.size();
        ++count;
        return true;
    };
    auto peek = [&]() -> std::string_view {
        if (pos >= chars.size() || count >= kMaxCommandCharacters) return {};
        return chars.at(pos);
    };
    // A substitution that starts at `pos` just past its opening ("$(" or "`") is added to the word
    // whole and kept to be split on its own.
    auto substitution = [&](std::string_view opening, char close) {
        const std::size_t end = std::min(groupEnd(text, pos, close), text.size());
        word.append(opening).append(text.substr(pos, end - pos));
        if (end < text.size()) word.push_back(close);
        substitutions.push_back(text.substr(pos, end - pos));
        count += end - pos + 1;
        pos = std::min(end + 1, text.size());
        previous = {};
    };
    std::string_view ch;
    while (take(ch)) {
        std::string_view before = previous;
        previous = ch;
        // A substitution is part of its word: ${x:-$(y)} is one word, as the shell reads it.
        if (quoteAware && isChar(ch, '`')) {
            started = true;
            substitution("`", '`');
            continue;
        }
        if (quoteAware && (isChar(ch, '$') || isChar(ch, '<') || isChar(ch, '>')) && isChar(peek(), '(')) {
            const std::string opening{ch[0], '('};
            take(ch);
            started = true;
            substitution(opening, ')');
            continue;
        }
        if (quoteAware && isChar(ch, ')')) {
            // The redirections after a group's ")" are the group's: (cd x && make) > log.
            const auto rest = text.substr(std::min(pos, text.size()));
            const auto next = rest.find_first_not_of(" \t");
            if (next != std::string_view::npos && (rest[next] == '>' || rest[next] == '<')) {
                endWord();
                continue;
            }
        }
        if (isSeparator(ch)) {
            endCommand();
            if (isChar(ch, '\n') && !hereDocs.empty()) {
                // The bodies are text, not commands; only their substitutions run.
                const std::size_t from = pos;
                pos = skipHereDocs(text, pos, hereDocs, substitutions);
                count += pos - from;
                hereDocs.clear();
            }
            continue;
        }
        if (quoteAware && isChar(ch, '#') && !started) {
            // A comment, up to the end of its line.
            for (auto next = peek(); !next.empty() && !isChar(next, '\n'); next = peek()) take(ch);
            continue;
        }
        if (isChar(ch, '>') || isChar(ch, '<')) {
            endWord();
            std::string op(1, ch[0]);
            for (auto next = peek(); next.size() == 1; next = peek()) {
                char c = next[0];
                // "<<", "<<-" and "<<<" are one operator each.
                const bool here =
                    op[0] == '<' && (c == '<' ? op.size() < 3 && op.back() == '<' : c == '-' && op == "<<");
                if (c == '>' || c == '&' || (c == '|' && op[0] == '>') || here) {
                    op += c;
                    take(ch);
                    previous = ch;
                } else {
                    break;
                }
            }
            if (op == "<<" || op == "<<-") {
                hereNext = true;
                hereStrip = op == "<<-";
            }
            command.push_back(std::move(op));
            continue;
        }
        if (isChar(ch, '\\')) {
            std::string_view next;
            if (!take(next)) break;
            previous = next;
            if (isChar(next, '\n')) continue;
            word.append(next);
            started = true;
            quoted = true;
            continue;
        }
        if (isBlank(ch)) {
            endWord();
            continue;
        }
        if (quoteAware) {
            if (isChar(ch, '\'')) {
                started = true;
                quoted = true;
                std::string_view inner;
                while (take(inner)) {
                    previous = inner;
                    if (isChar(inner, '\'')) break;
                    word.append(inner);
                }
                continue;
            }
            if (isChar(ch, '"')) {
                started = true;
                quoted = true;
                std::string_view inner;
                while (take(inner)) {
                    previous = inner;
                    if (isChar(inner, '"')) break;
                    if (isChar(inner, '\\')) {
                        std::string_view escaped;
                        if (!take(escaped)) {
                            word.push_back('\\');
                            break;
                        }
                        previous = escaped;
                        if (!isChar(escaped, '\n')) word.append(escaped);  // a line continuation
                        continue;
                    }
                    if (isChar(inner, '$') && isChar(peek(), '(')) {
                        take(inner);
                        substitution("$(", ')');
                        continue;
                    }
                    if (isChar(inner, '`')) {
                        substitution("`", '`');
                        continue;
                    }
                    word.append(inner);
                }
                continue;
            }
            word.append(ch);
            started = true;
            continue;
        }
        // Quote-blind.
        if (isChar(ch, '\'') || isChar(ch, '"')) continue;
        if (isChar(ch, '{') || isChar(ch, '}')) {
            auto alone = [](std::string_view c) {
                return isBlank(c) || isChar(c, ';') || isChar(c, '&') || isChar(c, '|') || isChar(c, '\n');
            };
            auto after = peek();
            if (before.empty() || alone(before) || after.empty() || alone(after)) endCommand();
            continue;
        }
        if (isChar(ch, '$') && isChar(peek(), '(')) {
            take(ch);
            previous = ch;
            endCommand();
            continue;
        }
        word.append(ch);
    }
    endCommand();
    if (depth < 4)
        for (auto body : substitutions)
            for (auto& inner : split(body, quoteAware, depth + 1)) result.push_back(std::move(inner));
    return result;
}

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

bool beyondCut(std::string_view text) {
    if (text.size() <= kMaxCommandCharacters) return false;
    Characters chars(text);
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < chars.size(); pos = chars.endOf(pos))
        if (++count > kMaxCommandCharacters) return true;
    return false;
}

CommandList shellWords(std::string_view text) {
    return split(text, true);
}
CommandList commandWords(std::string_view text) {
    return split(text, false);
}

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

std::string_view optionValue(std::string_view w) {
    if (startsWith(w, "-")) {
        auto eq = w.find('=');
        if (eq != std::string_view::npos) return w.substr(eq + 1);
    }
    return w;
}

}  // namespace

std::vector<std::string> pathNames(const GuardRequest& request, const CommandList& commandWords,
                                   const CommandList& shellWords) {
    std::vector<std::string> names = request.paths;
    using Kind = GuardRequest::Kind;
    switch (request.kind) {
        case Kind::Command:
            for (const auto* list : {&commandWords, &shellWords})
                for (const auto& command : *list)
                    for (const auto& word : command) {
                        auto value = optionValue(word);
                        if (isPathName(value)) names.emplace_back(value);
                    }
            names.push_back(request.cwd);
            break;
        case Kind::Door:
        case Kind::OtherServer:
        case Kind::Other:
            for (const auto& arg : request.args)
                if ((startsWith(arg, "/") || startsWith(arg, "~") || startsWith(arg, "..") ||
                     contains(arg, "/")) &&
                    !contains(arg, "://") && !contains(arg, "\n"))
                    names.push_back(arg);
            break;
        case Kind::ReadFile:
        case Kind::WriteFile:
            if (request.paths.empty()) names.push_back(request.cwd);
            break;
        default:
            break;
    }
    return names;
}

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

std::optional<std::string> realPath(const std::string& path) {
    char buffer[PATH_MAX];
    if (!::realpath(path.c_str(), buffer)) return std::nullopt;
    return std::string(buffer);
}

}  // namespace

std::string realOfLongestPart(std::string_view absolutePath) {
    std::string path(absolutePath);
    if (auto whole = realPath(path)) return *whole;
    std::vector<std::string> rest;
    while (true) {
        auto end = path.find_last_not_of('/');
        if (path == "/" || end == std::string::npos) return fold(absolutePath);
        std::string trimmed = path.substr(0, end + 1);
        auto slash = trimmed.rfind('/');
        std::string parent =
            slash == std::string::npos || slash == 0 ? std::string("/") : trimmed.substr(0, slash);
        std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
        if (parent == path) return fold(absolutePath);
        rest.push_back(std::move(last));
        path = std::move(parent);
        if (auto real = realPath(path)) {
            std::string joined = *real;
            for (auto it = rest.rbegin(); it != rest.rend(); ++it) joined += "/" + *it;
            return fold(joined);
        }
    }
}

namespace {
thread_local std::unordered_map<std::string, Resolved>* t_resolved = nullptr;
}  // namespace

ResolveScope::ResolveScope() {
    if (t_resolved) return;
    t_resolved = new std::unordered_map<std::string, Resolved>();
    m_owner = true;
}

ResolveScope::~ResolveScope() {
    if (!m_owner) return;
    delete t_resolved;
    t_resolved = nullptr;
}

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

Resolved resolve(std::string_view path, std::string_view cwd, std::string_view home) {
    std::string key;
    if (t_resolved) {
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
    bool dotted = false;
    for (auto part : splitDroppingEmpty(p, '/'))
        if (part == "..") dotted = true;
    r.realAsWritten = dotted ? realOfLongestPart(p) : r.real;
    if (t_resolved) t_resolved->emplace(std::move(key), r);
    return r;
}

namespace {

bool liesIn(std::string_view form, std::string_view place) {
    if (place == "/" || form == place) return true;
    if (endsWith(place, "/")) return startsWith(form, place);
    return form.size() > place.size() && startsWith(form, place) && form[place.size()] == '/';
}

}  // namespace

std::optional<std::string> closed(const std::vector<std::string>& paths, const GuardRequest& request,
                                  const std::vector<std::string>& places, const GuardContext& context) {
    if (places.empty() || paths.empty()) return std::nullopt;
    std::vector<std::string> lowered;
    lowered.reserve(places.size());
    for (const auto& place : places) lowered.push_back(lower(place));
    for (const auto& path : paths) {
        auto r = resolve(path, request.cwd, context.home);
        std::string forms[3] = {lower(r.folded), lower(r.real), lower(r.realAsWritten)};
        for (const auto& place : lowered)
            for (const auto& form : forms)
                if (liesIn(form, place)) return r.folded;
    }
    return std::nullopt;
}

}  // namespace velmor::GuardRules
