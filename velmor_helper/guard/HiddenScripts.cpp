#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardText.h"

namespace velmor::GuardRules {

using namespace guardtext;

namespace {

// One simple command as the shell would run it: its words with their quotes taken off, whether
// each word is expanded by the running shell ($(…), `…`, $NAME), whether its text names such an
// expansion at all (a script handed to another shell expands it there), and where its standard
// input comes from.
struct Simple {
    std::vector<std::string> words;
    std::vector<bool> expands;
    std::vector<bool> mentions;
    bool piped = false;    // after "|" or "|&"
    bool fedText = false;  // a here-string, a here-document or "< file"
};

bool nameStart(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '{' || c == '(' ||
           (c >= '0' && c <= '9') || c == '@' || c == '*' || c == '#' || c == '?' || c == '!' || c == '$' ||
           c == '-';
}

bool mentionsExpansion(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '`') return true;
        if (text[i] == '$' && i + 1 < text.size() && (nameStart(text[i + 1]) || text[i + 1] == '\''))
            return true;
    }
    return false;
}

class Scanner {
public:
    explicit Scanner(std::string_view text) : m_text(text.substr(0, kMaxCommandCharacters)) {}

    std::vector<Simple> run() {
        for (m_at = 0; m_at < m_text.size(); ++m_at) step();
        endWord();
        endCommand(false);
        return std::move(m_commands);
    }

    // The texts of the substitutions met ($(…), `…`, <(…)): commands of their own.
    const std::vector<std::string>& bodies() const { return m_bodies; }
    // The files the text's output redirections write (> f, >> f, &> f).
    const std::vector<std::string>& written() const { return m_written; }

private:
    void step() {
        const char c = m_text[m_at];
        const char next = m_at + 1 < m_text.size() ? m_text[m_at + 1] : '\0';
        switch (c) {
            case ' ':
            case '\t':
                endWord();
                return;
            case '\n':
                endWord();
                endCommand(false);
                if (!m_hereDocs.empty()) {
                    // The bodies are text, not commands; only their substitutions run.
                    std::vector<std::string_view> substitutions;
                    m_at = skipHereDocs(m_text, m_at + 1, m_hereDocs, substitutions) - 1;
                    m_bodies.insert(m_bodies.end(), substitutions.begin(), substitutions.end());
                    m_hereDocs.clear();
                }
                return;
            case '\r':
            case ';':
            case '(':
            case ')':
                endWord();
                endCommand(false);
                return;
            case '#':
                if (m_inWord) break;
                // A comment, up to the end of its line.
                m_at = std::min(m_text.find('\n', m_at), m_text.size()) - 1;
                return;
            case '&':
                endWord();
                if (next == '&') ++m_at;
                if (next == '>') {  // &> file
                    ++m_at;
                    redirect();
                    return;
                }
                endCommand(false);
                return;
            case '|':
                endWord();
                if (next == '|') {
                    ++m_at;
                    endCommand(false);
                    return;
                }
                if (next == '&') ++m_at;
                endCommand(true);
                return;
            case '<':
                if (next == '(') {  // a process substitution is a word whose file comes from a command
                    beginWord();
                    m_expands = m_mentions = true;
                    m_word += "<(";
                    skipGroup(m_at + 2, ')');
                    return;
                }
                endWord();
                if (m_text.substr(m_at, 3) == "<<<") {
                    m_at += 2;
                } else if (next == '<') {
                    ++m_at;
                    m_hereNext = true;
                    m_hereStrip = m_at + 1 < m_text.size() && m_text[m_at + 1] == '-';
                    if (m_hereStrip) ++m_at;
                } else if (next == '&' || next == '>') {
                    ++m_at;
                }
                m_current.fedText = true;
                m_skipNext = true;
                m_output = false;
                return;
            case '>':
                if (next == '(') {
                    beginWord();
                    m_expands = m_mentions = true;
                    m_word += ">(";
                    skipGroup(m_at + 2, ')');
                    return;
                }
                endWord();
                redirect();
                return;
            case '\\':
                if (next == '\n') {  // a line continuation
                    ++m_at;
                    return;
                }
                beginWord();
                m_quoted = true;
                if (next) m_word.push_back(next), ++m_at;
                return;
            case '\'': {
                beginWord();
                m_quoted = true;
                auto end = m_text.find('\'', m_at + 1);
                if (end == std::string_view::npos) end = m_text.size();
                auto inside = m_text.substr(m_at + 1, end - m_at - 1);
                m_word += inside;
                m_mentions = m_mentions || mentionsExpansion(inside);
                m_at = end;
                return;
            }
            case '"': {
                beginWord();
                m_quoted = true;
                std::size_t i = m_at + 1;
                for (; i < m_text.size() && m_text[i] != '"'; ++i) {
                    if (m_text[i] == '\\' && i + 1 < m_text.size()) {
                        if (m_text[++i] != '\n') m_word.push_back(m_text[i]);
                        continue;
                    }
                    if (m_text[i] == '`') {
                        m_expands = m_mentions = true;
                        auto end = groupEnd(m_text, i + 1, '`');
                        m_word += m_text.substr(i, std::min(end, m_text.size()) - i);
                        m_bodies.emplace_back(m_text.substr(i + 1, std::min(end, m_text.size()) - i - 1));
                        i = end;
                        continue;
                    }
                    if (m_text[i] == '$' && i + 1 < m_text.size() && nameStart(m_text[i + 1]))
                        m_expands = m_mentions = true;
                    if (m_text[i] == '$' && i + 1 < m_text.size() && m_text[i + 1] == '(') {
                        m_word += "$(";
                        auto end = groupEnd(m_text, i + 2, ')');
                        m_bodies.emplace_back(m_text.substr(i + 2, std::min(end, m_text.size()) - i - 2));
                        i = end;
                        continue;
                    }
                    m_word.push_back(m_text[i]);
                }
                m_at = std::min(i, m_text.size());
                return;
            }
            case '`':
                beginWord();
                m_expands = m_mentions = true;
                m_word.push_back('`');
                skipGroup(m_at + 1, '`');
                return;
            case '$':
                beginWord();
                if (next == '(') {
                    m_expands = m_mentions = true;
                    m_word += "$(";
                    skipGroup(m_at + 2, ')');
                    return;
                }
                if (next == '\'' || next == '"' || nameStart(next)) m_expands = m_mentions = true;
                m_word.push_back('$');
                return;
            default:
                break;
        }
        beginWord();
        m_word.push_back(c);
    }

    void skipGroup(std::size_t from, char close) {
        auto end = groupEnd(m_text, from, close);
        auto body = m_text.substr(from, std::min(end, m_text.size()) - from);
        m_word += body;
        m_bodies.emplace_back(body);
        m_at = end;
    }

    void redirect() {
        while (m_at + 1 < m_text.size() &&
               (m_text[m_at + 1] == '>' || m_text[m_at + 1] == '&' || m_text[m_at + 1] == '|'))
            ++m_at;
        m_skipNext = true;
        m_output = true;
    }

    void beginWord() { m_inWord = true; }

    void endWord() {
        if (!m_inWord) return;
        m_inWord = false;
        if (m_skipNext) {
            // A redirection's target: not a word of the command.
            m_skipNext = false;
            if (m_output) m_written.push_back(m_word);
            if (m_hereNext) m_hereDocs.push_back({m_word, m_hereStrip, m_quoted});
            m_hereNext = false;
        } else {
            // "2" of "2>x" is the descriptor, ended by the ">" that follows it.
            m_current.words.push_back(std::move(m_word));
            m_current.expands.push_back(m_expands);
            m_current.mentions.push_back(m_mentions);
        }
        m_word.clear();
        m_expands = m_mentions = m_quoted = false;
    }

    void endCommand(bool pipeFollows) {
        if (!m_current.words.empty()) m_commands.push_back(std::move(m_current));
        m_current = Simple{};
        m_current.piped = pipeFollows;
        m_skipNext = false;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    std::vector<Simple> m_commands;
    std::vector<std::string> m_bodies;
    std::vector<std::string> m_written;
    Simple m_current;
    std::string m_word;
    bool m_inWord = false;
    bool m_expands = false;
    bool m_mentions = false;
    bool m_skipNext = false;
    bool m_output = false;
    bool m_quoted = false;  // a quote or backslash in the word
    std::vector<HereDoc> m_hereDocs;
    bool m_hereNext = false;  // the next word names a here-document's delimiter
    bool m_hereStrip = false;
};

bool oneOf(std::string_view word, std::initializer_list<std::string_view> list) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool isShell(std::string_view name) {
    return oneOf(name, {"sh", "bash", "dash", "zsh", "ksh", "mksh", "ash", "yash", "fish", "csh", "tcsh",
                        "rbash", "posh", "busybox"});
}

// A program name with its version cut off: python3.11 and python3 are python.
std::string family(std::string_view name) {
    std::string out(name);
    while (!out.empty() && (std::isdigit(static_cast<unsigned char>(out.back())) || out.back() == '.'))
        out.pop_back();
    return out;
}

bool isHiddenAssignment(std::string_view word) {
    auto eq = word.find('=');
    if (eq == std::string_view::npos || eq == 0) return false;
    for (std::size_t i = 0; i < eq; ++i) {
        const char c = word[i];
        if (!(std::isalpha(static_cast<unsigned char>(c)) || c == '_' ||
              (i > 0 && std::isdigit(static_cast<unsigned char>(c)))))
            return false;
    }
    return true;
}

bool between(std::string_view name, std::string_view head, std::initializer_list<std::string_view> tails) {
    if (!startsWith(name, head)) return false;
    for (auto tail : tails)
        if (name.size() > head.size() + tail.size() && endsWith(name, tail)) return true;
    return false;
}

// The same, and settings that send git elsewhere.
bool gitRunsSetting(std::string_view name) {
    const std::string n = asciiLower(name);
    return gitProgramSetting(n) || oneOf(n, {"protocol.allow", "remote.pushdefault"}) ||
           between(n, "remote.", {".url", ".pushurl", ".proxy"}) ||
           between(n, "url.", {".insteadof", ".pushinsteadof"}) || between(n, "protocol.", {".allow"});
}

// A pager or editor that only passes the text on or says yes, or a credential helper git finds by
// its own name (store, cache): what ordinary work sets.
bool plainTool(std::string_view name, std::string_view value) {
    const std::string n = asciiLower(name);
    if (n == "credential.helper" || between(n, "credential.", {".helper"})) {
        const auto first = value.substr(0, value.find_first_of(" \t"));
        return !startsWith(value, "!") && first.find_first_of("/$`") == std::string_view::npos;
    }
    if (!(oneOf(n, {"git_pager", "git_editor", "git_sequence_editor", "core.pager", "core.editor",
                    "sequence.editor", "pager", "editor", "visual"}) ||
          startsWith(n, "pager.")))
        return false;
    return oneOf(value, {"", "cat", "true", ":", "less", "less -R", "less -FRX", "more"});
}

// Variables that make git run a program, or replace or drop the settings it was given.
bool gitRunsVariable(std::string_view name) {
    return oneOf(name, {"GIT_SSH_COMMAND", "GIT_SSH", "GIT_PROXY_COMMAND", "GIT_EXTERNAL_DIFF", "GIT_ASKPASS",
                        "SSH_ASKPASS", "GIT_EDITOR", "GIT_SEQUENCE_EDITOR", "GIT_PAGER", "GIT_EXEC_PATH",
                        "GIT_CONFIG_PARAMETERS", "GIT_CONFIG_COUNT", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_SYSTEM",
                        "GIT_CONFIG"}) ||
           startsWith(name, "GIT_CONFIG_KEY_") || startsWith(name, "GIT_CONFIG_VALUE_");
}

// A variable that makes a program, or a shell started later, run a program or load code.
bool runsVariable(std::string_view name, std::string_view value) {
    if (gitRunsVariable(name) || oneOf(name, {"PAGER", "EDITOR", "VISUAL", "LD_PRELOAD", "LD_LIBRARY_PATH",
                                              "BASH_ENV", "PROMPT_COMMAND"}))
        return true;
    // ENV names the file an interactive shell reads first; ENV=production names none.
    return name == "ENV" &&
           (value.empty() || value.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO"
                                                     "PQRSTUVWXYZ0123456789_-") != std::string_view::npos);
}

// Where the program of a command starts, past variable settings and the wrappers that run the
// rest as a command of its own; words.size() when nothing is left.
std::size_t programAt(const Simple& c, bool& splitString) {
    const auto& w = c.words;
    std::size_t i = 0;
    while (i < w.size()) {
        if (isHiddenAssignment(w[i])) {
            ++i;
            continue;
        }
        const auto name = lastSlashPart(w[i]);
        auto skipOptions = [&](std::initializer_list<std::string_view> valued) {
            ++i;
            while (i < w.size() && startsWith(w[i], "-") && w[i] != "-") {
                if (w[i] == "--") {
                    ++i;
                    break;
                }
                const bool takes = oneOf(w[i], valued);
                ++i;
                if (takes) ++i;
            }
        };
        if (name == "env") {
            ++i;
            while (i < w.size() && (startsWith(w[i], "-") || isHiddenAssignment(w[i]))) {
                if (startsWith(w[i], "-S") || startsWith(w[i], "--split-string")) splitString = true;
                if (w[i] == "-u" || w[i] == "--unset" || w[i] == "-C" || w[i] == "--chdir") ++i;
                ++i;
            }
            continue;
        }
        // busybox runs its first word as the program (busybox sh).
        if (name == "busybox" && i + 1 < w.size() && !startsWith(w[i + 1], "-")) {
            ++i;
            continue;
        }
        if (oneOf(name, {"sudo", "doas"})) {
            skipOptions({"-u", "-g", "-C", "-D", "-h", "-p", "-r", "-t", "-U", "-T"});
            continue;
        }
        if (oneOf(name, {"nohup", "time", "command", "exec", "builtin", "setsid", "stdbuf", "caffeinate",
                         "unbuffer", "nice", "ionice"})) {
            skipOptions({"-n", "-c", "-p", "--adjustment", "--class", "--classdata"});
            continue;
        }
        if (oneOf(name, {"timeout", "chrt", "taskset"})) {
            skipOptions({"-s", "--signal", "-k", "--kill-after"});
            if (i < w.size()) ++i;  // the duration, priority or mask
            continue;
        }
        return i;
    }
    return w.size();
}

// The first word from `at` on that is no option (nor an option's value among `valued`).
std::size_t firstOperand(const Simple& c, std::size_t at,
                         std::initializer_list<std::string_view> valued = {}) {
    const auto& w = c.words;
    while (at < w.size() && startsWith(w[at], "-") && w[at] != "-") {
        if (w[at] == "--") return at + 1;
        at += oneOf(w[at], valued) ? 2 : 1;
    }
    return at;
}

// A single-dash cluster holding one of `letters` (-c, -lc, -ec).
bool clusterHas(std::string_view word, std::string_view letters) {
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return false;
    for (std::size_t i = 1; i < word.size(); ++i)
        if (letters.find(word[i]) != std::string_view::npos) return true;
    return false;
}

// Variables a command may set without being asked: they carry a locale, a zone, a mode, a level,
// a colour switch, a commit's names and dates or a proxy (which the exit check reads), and never
// a program, a library, a file of settings or a folder a program loads code or settings from.
// Lower-case names are the shell's own locals, which programs do not read. Every other name is
// asked about: programs read far more variables than any list of dangerous ones could name.
// `value` is empty when the value is not written out (read NAME), which only a plain name survives.
bool plainVariable(std::string_view name, std::optional<std::string_view> value) {
    if (name.empty()) return false;
    if (std::all_of(name.begin(), name.end(),
                    [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_'; }))
        return true;
    // IFS only splits words: a shell takes none from its environment.
    if (oneOf(name, {"IFS",
                     "LANG",
                     "LANGUAGE",
                     "TZ",
                     "TERM",
                     "COLUMNS",
                     "LINES",
                     "NO_COLOR",
                     "FORCE_COLOR",
                     "CLICOLOR",
                     "CLICOLOR_FORCE",
                     "CI",
                     "DEBUG",
                     "VERBOSE",
                     "QUIET",
                     "NODE_ENV",
                     "RAILS_ENV",
                     "RACK_ENV",
                     "APP_ENV",
                     "PORT",
                     "RUST_LOG",
                     "RUST_BACKTRACE",
                     "CARGO_TERM_COLOR",
                     "CARGO_INCREMENTAL",
                     "GOOS",
                     "GOARCH",
                     "CGO_ENABLED",
                     "PYTHONUNBUFFERED",
                     "PYTHONDONTWRITEBYTECODE",
                     "PYTHONHASHSEED",
                     "PYTHONIOENCODING",
                     "PYTHONUTF8",
                     "SOURCE_DATE_EPOCH",
                     "TMPDIR",
                     "HTTP_PROXY",
                     "HTTPS_PROXY",
                     "ALL_PROXY",
                     "NO_PROXY",
                     "FTP_PROXY",
                     "GIT_AUTHOR_NAME",
                     "GIT_AUTHOR_EMAIL",
                     "GIT_AUTHOR_DATE",
                     "GIT_COMMITTER_NAME",
                     "GIT_COMMITTER_EMAIL",
                     "GIT_COMMITTER_DATE",
                     "GIT_TERMINAL_PROMPT",
                     "GIT_MERGE_AUTOEDIT",
                     "GIT_OPTIONAL_LOCKS"}) ||
        startsWith(name, "LC_"))
        return true;
    if (!value) return false;
    // ENV names the file an interactive shell reads first; ENV=production names none.
    if (name == "ENV")
        return !value->empty() && value->find_first_not_of(
                                      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNO"
                                      "PQRSTUVWXYZ0123456789_-") == std::string_view::npos;
    return plainTool(name, *value);
}

// Reserved words that may stand before a command's first word.
bool reservedWord(std::string_view word) {
    return oneOf(word, {"if", "then", "else", "elif", "do", "while", "until", "!", "{", "}", "time", "fi",
                        "done", "esac"});
}

// Whether a command sets a variable that is not plain: a setting before its program (or on its
// own), one a declaring builtin makes (export NAME=…, declare -x NAME), and one set without "="
// (read NAME, printf -v NAME, mapfile NAME, getopts … NAME, for NAME in …), which a later export
// or an already exported name hands to every program after it.
bool setsUnplainVariable(const Simple& whole) {
    std::size_t start = 0;
    while (start < whole.words.size() && reservedWord(whole.words[start])) ++start;
    Simple c = whole;
    if (start > 0) {
        const auto cut = static_cast<std::ptrdiff_t>(start);
        c.words.erase(c.words.begin(), c.words.begin() + cut);
        c.expands.erase(c.expands.begin(), c.expands.begin() + cut);
        c.mentions.erase(c.mentions.begin(),
                         c.mentions.begin() + std::min(cut, static_cast<std::ptrdiff_t>(c.mentions.size())));
    }
    const auto& w = c.words;
    auto assignment = [&](std::size_t k) {
        const auto eq = w[k].find('=');
        return !plainVariable(std::string_view(w[k]).substr(0, eq), std::string_view(w[k]).substr(eq + 1));
    };
    auto named = [&](std::size_t k) {
        const auto eq = w[k].find('=');
        std::string_view name = std::string_view(w[k]).substr(0, eq);
        if (name.find_first_of("$`") != std::string_view::npos) return true;  // a name the guard cannot read
        std::optional<std::string_view> value;
        if (eq != std::string::npos) value = std::string_view(w[k]).substr(eq + 1);
        // An array's element: the array's name is what counts.
        return !plainVariable(name.substr(0, name.find('[')), value);
    };
    bool splitString = false;
    const std::size_t p = programAt(c, splitString);
    for (std::size_t k = 0; k < std::min(p, w.size()); ++k)
        if (isHiddenAssignment(w[k]) && assignment(k)) return true;
    if (p >= w.size()) return false;
    const std::string_view program = lastSlashPart(w[p]);
    if (oneOf(program, {"export", "declare", "typeset", "local", "readonly"})) {
        for (std::size_t k = p + 1; k < w.size(); ++k)
            if (!startsWith(w[k], "-") && !startsWith(w[k], "+") && named(k)) return true;
        return false;
    }
    if (program == "read") {
        std::size_t k = p + 1;
        for (; k < w.size() && startsWith(w[k], "-"); ++k) {
            if (w[k] == "--") {
                ++k;
                break;
            }
            // An option ending a cluster may take the next word: -a names the array it fills.
            const char last = w[k].back();
            if (std::string_view("adinNptu").find(last) == std::string_view::npos) continue;
            if (last == 'a' && k + 1 < w.size() && named(k + 1)) return true;
            ++k;
        }
        for (; k < w.size(); ++k)
            if (named(k)) return true;
        return false;
    }
    if (oneOf(program, {"mapfile", "readarray"})) {
        std::size_t k = firstOperand(c, p + 1, {"-d", "-n", "-O", "-s", "-u", "-C", "-c"});
        return k < w.size() && named(k);
    }
    if (program == "printf") {
        for (std::size_t k = p + 1; k + 1 < w.size() && startsWith(w[k], "-"); ++k)
            if (w[k] == "-v") return named(k + 1);
        return false;
    }
    if (program == "getopts") return p + 2 < w.size() && named(p + 2);
    if (oneOf(program, {"for", "select"})) return p + 1 < w.size() && named(p + 1);
    return false;
}

bool hides(std::string_view text, int depth);

// A file name that reads the program's standard input.
bool standardInputFile(std::string_view word) {
    return oneOf(word, {"-", "/dev/stdin", "/dev/fd/0", "/proc/self/fd/0"});
}

// A script handed to another shell as text: read as that shell will read it.
bool scriptHidden(const Simple& c, std::size_t at, int depth) {
    if (at >= c.words.size() || c.expands[at]) return true;
    if (depth >= 4) return true;
    return unreadableWords(c.words[at]) || hides(c.words[at], depth + 1);
}

// A shell or a program that hands its argument to one: the script is hidden when it comes from
// an expansion or hides something itself, or when it is read from standard input fed by a pipe,
// a here-string or a file.
bool hiddenShellScript(const Simple& c, std::size_t p, int depth) {
    const auto& w = c.words;
    for (std::size_t i = p + 1; i < w.size(); ++i) {
        if (!startsWith(w[i], "-") || w[i] == "-" || w[i] == "--") {
            // The first operand is a script file: readable by name, unless its name is computed.
            if (w[i] == "-" || w[i] == "--") break;
            return c.expands[i] || startsWith(w[i], "<(") || standardInputFile(w[i]);
        }
        if (clusterHas(w[i], "c") || w[i] == "--command") {
            // The script is the next operand; the shell it goes to expands whatever it names.
            std::size_t s = i + 1;
            while (s < w.size() && startsWith(w[s], "-") && !clusterHas(w[s], "c")) ++s;
            return scriptHidden(c, s, depth);
        }
        if (clusterHas(w[i], "s")) break;  // commands from standard input
    }
    return c.piped || c.fedText;
}

struct Inline {
    std::string_view family;
    std::string_view letters;
    std::initializer_list<std::string_view> longs;
};

// The interpreter a program is, with the options that give it code inline; null for another.
const Inline* interpreter(std::string_view program) {
    const std::string f = family(program);
    static const Inline table[] = {
        {"python", "c", {}},
        {"pypy", "c", {}},
        {"node", "ep", {"--eval", "--print"}},
        {"nodejs", "ep", {"--eval", "--print"}},
        {"bun", "e", {"--eval", "--print"}},
        {"deno", "", {"eval"}},
        {"perl", "eE", {}},
        {"ruby", "e", {}},
        {"php", "r", {}},
        {"lua", "e", {}},
        {"luajit", "e", {}},
        {"Rscript", "e", {}},
        {"pwsh", "c", {"-Command", "-EncodedCommand", "-command"}},
        {"powershell", "c", {"-Command", "-EncodedCommand", "-command"}},
        {"tclsh", "", {}},
    };
    const Inline* found = nullptr;
    for (const auto& entry : table)
        if (entry.family == f || entry.family == program) found = &entry;
    return found;
}

// An interpreter's code given on its command line (-c, -e, -r …) or read from standard input.
bool hiddenCode(const Simple& c, std::size_t p, std::string_view program) {
    const auto& w = c.words;
    const std::string f = family(program);
    const Inline* found = interpreter(program);
    if (!found) {
        // awk runs its program's commands through the shell with system() and pipes.
        if (oneOf(f, {"awk", "gawk", "mawk", "nawk", "busybox"})) {
            for (std::size_t i = p + 1; i < w.size(); ++i)
                if (!startsWith(w[i], "-"))
                    return w[i].find("system") != std::string::npos || w[i].find('|') != std::string::npos;
        }
        return false;
    }
    for (std::size_t i = p + 1; i < w.size(); ++i) {
        const auto& word = w[i];
        for (auto l : found->longs)
            if (word == l || (startsWith(word, l) && word.size() > l.size() && word[l.size()] == '='))
                return true;
        if (!found->letters.empty() && clusterHas(word, found->letters)) return true;
        if (word == "-") return true;
        // A script file: hidden when it is standard input or comes from a command.
        if (!startsWith(word, "-")) return standardInputFile(word) || startsWith(word, "<(");
    }
    // No script named: the code comes from standard input.
    return c.piped || c.fedText;
}

// git -c NAME=VALUE (and --config-env) that runs a program or sends elsewhere.
bool gitSettingRuns(const Simple& c, std::size_t p) {
    const auto& w = c.words;
    for (std::size_t i = p + 1; i < w.size(); ++i) {
        std::string_view setting;
        if (w[i] == "-c" && i + 1 < w.size()) {
            setting = w[++i];
        } else if (startsWith(w[i], "-c") && w[i].size() > 2) {
            setting = std::string_view(w[i]).substr(2);
        } else if (startsWith(w[i], "--config-env")) {
            return true;  // the value comes from a variable the guard cannot read
        } else if (oneOf(w[i], {"-C", "--work-tree", "--namespace"})) {
            ++i;
            continue;
        } else if (startsWith(w[i], "-")) {
            // Options that only print, page or match names; any other (--git-dir, --bare,
            // --exec-path=…) points git at settings or programs the text does not show.
            if (startsWith(w[i], "--work-tree=") || startsWith(w[i], "--namespace=") ||
                startsWith(w[i], "--list-cmds=") ||
                oneOf(w[i], {"-v",
                             "--version",
                             "-h",
                             "--help",
                             "--html-path",
                             "--man-path",
                             "--info-path",
                             "--exec-path",
                             "-p",
                             "--paginate",
                             "-P",
                             "--no-pager",
                             "--no-replace-objects",
                             "--no-lazy-fetch",
                             "--no-optional-locks",
                             "--no-advice",
                             "--literal-pathspecs",
                             "--glob-pathspecs",
                             "--noglob-pathspecs",
                             "--icase-pathspecs"}))
                continue;
            return true;
        } else {
            return false;  // the verb
        }
        auto eq = setting.find('=');
        std::string_view name = setting.substr(0, eq);
        std::string_view value = eq == std::string_view::npos ? std::string_view() : setting.substr(eq + 1);
        if (startsWith(asciiLower(name), "alias.") &&
            (startsWith(value, "!") || value.empty() || c.expands[i]))
            return true;
        if (gitRunsSetting(name) && !plainTool(name, value)) return true;
    }
    return false;
}

// A program that deletes, overwrites or runs a command of its own, given words read from standard
// input, which the guard cannot read.
bool runsReadWords(std::string_view name) {
    return oneOf(name, {"rm", "unlink", "rmdir", "shred", "srm", "mv", "dd", "truncate", "kill", "pkill",
                        "git", "chmod", "chown", "ln", "cp", "tee", "find", "eval", "xargs"}) ||
           isShell(name) || oneOf(family(name), {"python", "node", "perl", "ruby", "php"});
}

// xargs with such a program.
bool xargsHides(const Simple& c, std::size_t p) {
    const auto& w = c.words;
    std::size_t at =
        firstOperand(c, p + 1,
                     {"-I", "-n", "-P", "-L", "-d", "-E", "-s", "-a", "--arg-file", "--delimiter",
                      "--max-args", "--max-procs", "--max-lines", "--replace", "--eof"});
    return at < w.size() && runsReadWords(lastSlashPart(w[at]));
}

// GNU parallel: like xargs, and its command is a script its shell reads.
bool parallelHides(const Simple& c, std::size_t p, int depth) {
    const auto& w = c.words;
    const std::size_t at =
        firstOperand(c, p + 1, {"-j",       "--jobs",     "-a",       "--arg-file",  "-d", "--delimiter",
                                "-S",       "--sshlogin", "-I",       "--colsep",    "-C", "-n",
                                "-N",       "--max-args", "-L",       "--max-lines", "-E", "--results",
                                "--joblog", "--tmpdir",   "--workdir"});
    if (at >= w.size()) return false;
    if (c.expands[at]) return true;
    std::string_view script = w[at];
    const auto blank = script.find_first_of(" \t\n");
    if (blank != std::string_view::npos &&
        (depth >= 4 || unreadableWords(script) || hides(script, depth + 1)))
        return true;
    return runsReadWords(lastSlashPart(script.substr(0, blank)));
}

// A GNU long option as written, also cut short to a prefix of at least `least` characters.
bool longOption(std::string_view word, std::string_view full, std::size_t least) {
    const auto name = word.substr(0, word.find('='));
    return name.size() >= least && startsWith(full, name);
}

// tar running a command for each file it unpacks or at its checkpoints.
bool tarRuns(const Simple& c, std::size_t p) {
    const auto& w = c.words;
    for (std::size_t i = p + 1; i < w.size(); ++i) {
        if (longOption(w[i], "--to-command", 6)) return true;
        if (!longOption(w[i], "--checkpoint-action", 14)) continue;
        const auto eq = w[i].find('=');
        const std::size_t at = eq != std::string::npos ? i : i + 1;
        if (at >= w.size()) continue;
        const std::string_view action = std::string_view(w[at]).substr(at == i ? eq + 1 : 0);
        if (startsWith(action, "exec") || c.expands[at]) return true;
    }
    return false;
}

// An editor or pager given commands that reach the shell (vim -c '!…', less +'!…').
bool editorRunsShell(const Simple& c, std::size_t p, std::string_view name) {
    const auto& w = c.words;
    const bool vim = oneOf(name, {"vi", "vim", "nvim", "ex", "view", "vimdiff", "gvim"});
    auto shell = [&](std::size_t i) {
        return c.expands[i] || contains(w[i], "!") || (vim && contains(w[i], "system("));
    };
    for (std::size_t i = p + 1; i < w.size(); ++i) {
        if (startsWith(w[i], "+") && shell(i)) return true;
        if (vim && (w[i] == "-c" || w[i] == "--cmd") && i + 1 < w.size() && shell(++i)) return true;
    }
    return false;
}

// gdb given a command that runs the shell or inline code (-ex '!…', -ex 'shell …').
bool debuggerRunsShell(const Simple& c, std::size_t p) {
    const auto& w = c.words;
    for (std::size_t i = p + 1; i < w.size(); ++i) {
        std::string_view command;
        bool found = false;
        for (std::string_view option : {"-ex", "-iex", "-eval-command", "-init-eval-command"}) {
            std::string_view word = w[i];
            if (startsWith(word, "--")) word.remove_prefix(1);
            if (word == option && i + 1 < w.size()) {
                command = w[++i];
                found = true;
            } else if (startsWith(word, option) && word.size() > option.size() &&
                       word[option.size()] == '=') {
                command = word.substr(option.size() + 1);
                found = true;
            }
            if (found) break;
        }
        if (!found) continue;
        if (c.expands[i]) return true;
        const auto start = command.find_first_not_of(" \t");
        if (start == std::string_view::npos) continue;
        command.remove_prefix(start);
        if (startsWith(command, "!") || startsWith(command, "|")) return true;
        const auto first = command.substr(0, command.find_first_of(" \t"));
        if (oneOf(first, {"shell", "pipe", "python", "py", "pi", "python-interactive", "guile", "gu"}))
            return true;
    }
    return false;
}

// A program that loads a library of code named on its command line (ssh-keygen -D, enable -f).
bool loadsLibrary(const Simple& c, std::size_t p, std::string_view name) {
    const std::string_view letter = name == "ssh-keygen" ? "D" : name == "enable" ? "f" : "";
    if (letter.empty()) return false;
    for (std::size_t i = p + 1; i < c.words.size(); ++i)
        if (clusterHas(c.words[i], letter)) return true;
    return false;
}

// git config storing a setting that runs a program later.
bool gitConfigRuns(const Simple& c, std::size_t p) {
    const auto& w = c.words;
    std::size_t i = p + 1;
    while (i < w.size() && startsWith(w[i], "-")) {
        const bool takes = oneOf(w[i], {"-C", "-c", "--git-dir", "--work-tree", "--namespace"});
        i += takes ? 2 : 1;
    }
    if (i >= w.size() || w[i] != "config") return false;
    std::vector<std::size_t> operands;
    for (++i; i < w.size(); ++i) {
        const auto& word = w[i];
        if (oneOf(word, {"-f", "--file", "--blob", "--type", "--comment", "--default", "--value"})) {
            ++i;
            continue;
        }
        // Reading, removing or editing stores nothing.
        if (startsWith(word, "--get") || startsWith(word, "--unset") ||
            startsWith(word, "--remove-section") || startsWith(word, "--rename-section") ||
            oneOf(word, {"-l", "--list", "-e", "--edit"}))
            return false;
        if (!startsWith(word, "-")) operands.push_back(i);
    }
    // git config NAME VALUE, or git config set NAME VALUE.
    if (!operands.empty() && w[operands.front()] == "set")
        operands.erase(operands.begin());
    else if (!operands.empty() &&
             oneOf(w[operands.front()], {"get", "list", "unset", "remove-section", "rename-section", "edit"}))
        return false;
    if (operands.size() < 2) return false;
    const std::string name = asciiLower(w[operands[0]]);
    const std::string_view value = w[operands[1]];
    if (c.expands[operands[1]]) return true;
    if (name == "core.fsmonitor")
        return !oneOf(asciiLower(value), {"true", "false", "yes", "no", "on", "off", "1", "0", ""});
    if (startsWith(name, "alias.")) return startsWith(value, "!");
    return gitProgramSetting(name) && !plainTool(name, value);
}

// A file a command of the same text wrote and another runs as a program or script (… > t.sh && sh t.sh).
bool runsWritten(const Simple& c, std::size_t p, std::string_view name,
                 const std::vector<std::string>& written) {
    auto bare = [](std::string_view word) {
        while (startsWith(word, "./")) word.remove_prefix(2);
        return word;
    };
    auto isWritten = [&](std::string_view word) {
        const auto b = bare(word);
        return !b.empty() && std::any_of(written.begin(), written.end(),
                                         [&](const std::string& file) { return bare(file) == b; });
    };
    // A program word without a "/" is looked up in PATH, not among the files written.
    if (contains(c.words[p], "/") && isWritten(c.words[p])) return true;
    if (!(isShell(name) || oneOf(name, {"source", "."}) || interpreter(name))) return false;
    for (std::size_t i = p + 1; i < c.words.size(); ++i)
        if (!startsWith(c.words[i], "-") && isWritten(c.words[i])) return true;
    return false;
}

bool hides(std::string_view text, int depth) {
    Scanner scanner(text);
    const auto commands = scanner.run();
    if (depth < 4)
        for (const auto& body : scanner.bodies())
            if (hides(body, depth + 1)) return true;
    std::vector<std::string> written = scanner.written();
    for (const Simple& c : commands) {
        bool splitString = false;
        const std::size_t p = programAt(c, splitString);
        if (p < c.words.size() && lastSlashPart(c.words[p]) == "tee")
            for (std::size_t i = p + 1; i < c.words.size(); ++i)
                if (!startsWith(c.words[i], "-")) written.push_back(c.words[i]);
    }
    for (const Simple& c : commands) {
        if (setsUnplainVariable(c)) return true;
        // A variable setting that makes a later git run a program (export, or before the command).
        for (std::size_t i = 0; i < c.words.size(); ++i) {
            auto eq = c.words[i].find('=');
            if (eq != std::string::npos && isHiddenAssignment(c.words[i]) &&
                runsVariable(c.words[i].substr(0, eq), std::string_view(c.words[i]).substr(eq + 1)) &&
                !plainTool(c.words[i].substr(0, eq), std::string_view(c.words[i]).substr(eq + 1)))
                return true;
        }
        bool splitString = false;
        const std::size_t p = programAt(c, splitString);
        if (splitString) return true;
        if (p >= c.words.size()) continue;
        const std::string name(lastSlashPart(c.words[p]));
        if (runsWritten(c, p, name, written)) return true;
        if (isShell(name) || oneOf(name, {"script", "su", "runuser", "flock", "watch"})) {
            if (name == "watch") {
                // Its words are joined and run by sh -c.
                std::string joined;
                for (std::size_t i = firstOperand(c, p + 1, {"-n", "--interval", "-d"}); i < c.words.size();
                     ++i) {
                    if (c.expands[i]) return true;
                    joined += (joined.empty() ? "" : " ") + c.words[i];
                }
                if (depth >= 4 || unreadableWords(joined) || hides(joined, depth + 1)) return true;
            } else if (hiddenShellScript(c, p, depth)) {
                // su and runuser read no script from standard input.
                if (isShell(name) || clusterHas(c.words.back(), "c") ||
                    std::any_of(c.words.begin() + static_cast<std::ptrdiff_t>(p) + 1, c.words.end(),
                                [](const std::string& w) { return clusterHas(w, "c") || w == "--command"; }))
                    return true;
            }
            continue;
        }
        if (oneOf(name, {"eval", "source", "."})) {
            for (std::size_t i = p + 1; i < c.words.size(); ++i) {
                if (c.expands[i] || startsWith(c.words[i], "<(")) return true;
                if (name == "eval" && scriptHidden(c, i, depth)) return true;
            }
            if ((name == "source" || name == ".") && p + 1 < c.words.size() &&
                standardInputFile(c.words[p + 1]))
                return true;
            continue;
        }
        if (name == "alias") {
            for (std::size_t i = p + 1; i < c.words.size(); ++i)
                if (c.words[i].find('=') != std::string::npos) return true;
            continue;
        }
        if (name == "git" && (gitSettingRuns(c, p) || gitConfigRuns(c, p))) return true;
        if (name == "xargs" && xargsHides(c, p)) return true;
        if (name == "parallel" && parallelHides(c, p, depth)) return true;
        if (oneOf(name, {"tar", "gtar", "bsdtar"}) && tarRuns(c, p)) return true;
        if (oneOf(name, {"vi", "vim", "nvim", "ex", "view", "vimdiff", "gvim", "less"}) &&
            editorRunsShell(c, p, name))
            return true;
        if (name == "gdb" && debuggerRunsShell(c, p)) return true;
        if (loadsLibrary(c, p, name)) return true;
        if (hiddenCode(c, p, name)) return true;
    }
    return false;
}

}  // namespace

bool gitProgramSetting(std::string_view name) {
    const std::string n = asciiLower(name);
    if (oneOf(n, {"core.sshcommand", "core.pager", "core.editor", "core.fsmonitor", "core.hookspath",
                  "core.askpass", "core.gitproxy", "core.alternaterefscommand", "core.worktree",
                  "sequence.editor", "diff.external", "credential.helper", "gpg.program", "include.path",
                  "uploadpack.packobjectshook", "web.browser", "gpg.defaultkeycommand"}))
        return true;
    return startsWith(n, "pager.") || startsWith(n, "includeif.") ||
           between(n, "diff.", {".textconv", ".command"}) ||
           between(n, "filter.", {".clean", ".smudge", ".process"}) || between(n, "merge.", {".driver"}) ||
           between(n, "credential.", {".helper"}) || between(n, "gpg.", {".program"}) ||
           between(n, "remote.", {".receivepack", ".uploadpack"}) || between(n, "difftool.", {".cmd"}) ||
           between(n, "mergetool.", {".cmd"}) || between(n, "browser.", {".cmd"}) ||
           between(n, "man.", {".cmd"});
}

namespace {

// Whether the text holds anything the rules above look for: most commands hold none, and are
// not scanned. One pass, looking only at the words' first letters.
bool mayHide(std::string_view text) {
    bool git = false, dashC = false;
    auto at = [&](std::size_t i, std::string_view word) { return text.compare(i, word.size(), word) == 0; };
    for (std::size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
            case '|': {
                // A pipe matters only into a program that runs what it reads (the interpreters
                // are found by name below).
                std::size_t start = text.find_first_not_of(" \t|&", i);
                if (start == std::string_view::npos) break;
                std::size_t end = text.find_first_of(" \t;&|<>()\n", start);
                std::string_view next = text.substr(start, end == std::string_view::npos ? end : end - start);
                if (next.find('/') != std::string_view::npos || isShell(next) ||
                    oneOf(next,
                          {"env",      "sudo",       "doas",    "nice",   "nohup",  "timeout", "time",
                           "command",  "exec",       "setsid",  "stdbuf", "ionice", "chrt",    "taskset",
                           "unbuffer", "caffeinate", "builtin", "script", "su",     "runuser", "watch",
                           "flock",    "source",     ".",       "eval",   "xargs"}))
                    return true;
                break;
            }
            case '<':
            case '>':
            case '$':
            case '`':
            case '=':  // a variable setting: only the plain ones pass
                return true;
            case '\\':
                // A line continuation joins the pieces of a word looked for here.
                if (i + 1 < text.size() && text[i + 1] == '\n') return true;
                break;
            case 'p':
                if (at(i, "python") || at(i, "pypy") || at(i, "perl") || at(i, "php") || at(i, "pwsh") ||
                    at(i, "powershell") || at(i, "parallel") || at(i, "printf"))
                    return true;
                break;
            case 'n':
                if (at(i, "node") || at(i, "nvim")) return true;
                break;
            case 'v':
                if (at(i, "vi")) return true;  // vi, vim, view, vimdiff
                break;
            case 'P':
                if (at(i, "PAGER") || at(i, "PROMPT_COMMAND")) return true;
                break;
            case 'E':
                if (at(i, "EDITOR") || at(i, "ENV")) return true;
                break;
            case 'V':
                if (at(i, "VISUAL")) return true;
                break;
            case 'L':
                if (at(i, "LD_")) return true;
                break;
            case 'B':
                if (at(i, "BASH_ENV")) return true;
                break;
            case 's':
                if (at(i, "ssh-keygen") || at(i, "select")) return true;
                break;
            case 'b':
                if (at(i, "bun") || at(i, "bsdtar") || at(i, "busybox")) return true;
                break;
            case 'd':
                if (at(i, "deno") || at(i, "declare")) return true;
                break;
            case 'r':
                if (at(i, "ruby") || at(i, "read")) return true;  // read, readonly, readarray
                break;
            case 'l':
                if (at(i, "lua") || at(i, "less") || at(i, "local")) return true;
                break;
            case 'R':
                if (at(i, "Rscript")) return true;
                break;
            case 't':
                if (at(i, "tclsh") || at(i, "tar") || at(i, "tee") || at(i, "typeset")) return true;
                break;
            case 'a':
                if (at(i, "awk") || at(i, "alias")) return true;
                break;
            case 'G':
                if (at(i, "GIT_")) return true;
                break;
            case 'S':
                if (at(i, "SSH_ASKPASS")) return true;
                break;
            case 'x':
                if (at(i, "xargs")) return true;
                break;
            case 'm':
                if (at(i, "mapfile")) return true;
                break;
            case 'f':
                if (at(i, "for")) return true;
                break;
            case 'e':
                if (at(i, "eval") || at(i, "ex") || at(i, "enable")) return true;  // ex: export too
                break;
            case 'g':
                if (at(i, "gdb") || at(i, "gtar") || at(i, "gvim") || at(i, "getopts")) return true;
                git = git || at(i, "git");
                break;
            case 'c':
                dashC = dashC || at(i, "config");
                break;
            case '-':
                if (at(i, "-S") || at(i, "--split-string")) return true;
                // Any long option may stand before git's verb.
                dashC = dashC || at(i, "-c") || at(i, "--");
                break;
            default:
                break;
        }
    }
    return git && dashC;
}

}  // namespace

CommandList scriptWords(std::string_view text) {
    CommandList out;
    auto read = [&](auto& self, std::string_view part, int depth) -> void {
        Scanner scanner(part);
        for (auto& c : scanner.run()) out.push_back(std::move(c.words));
        if (depth < 4)
            for (const auto& body : scanner.bodies()) self(self, body, depth + 1);
    };
    read(read, text, 0);
    return out;
}

bool hidesScript(std::string_view text) {
    return mayHide(text) && hides(text, 0);
}

bool namesHiddenPush(std::string_view text) {
    const std::string lowered = asciiLower(text);
    return lowered.find("push") != std::string::npos || lowered.find("send-pack") != std::string::npos ||
           lowered.find("git_config") != std::string::npos;
}

}  // namespace velmor::GuardRules
