#include <sys/stat.h>

#include <set>
#include <utility>

#include "shared/files/PrivateFiles.h"
#include "velmor_helper/guard/GuardRules.h"
#include "velmor_helper/guard/GuardText.h"

namespace velmor::GuardRules {

using namespace guardtext;

namespace {

constexpr std::size_t kMaxSettingsBytes = 1024 * 1024;

bool isKind(const std::string& path, mode_t kind) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

// git reads HEAD as a file or, in old repositories, as a link.
bool hasHead(const std::string& folder) {
    return isKind(folder + "/HEAD", S_IFREG) || isKind(folder + "/HEAD", S_IFLNK);
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isKeyChar(char c) {
    return isAsciiLetter(c) || (c >= '0' && c <= '9') || c == '-';
}
char lowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// The keys whose values git runs as a program, or that send it to other settings or another work
// tree: the guard's one list, asked with no subsection and with one, as a subsection's name does
// not change what its key does.
bool runsOrRedirects(const std::string& section, const std::string& key,
                     const std::optional<std::string>& value) {
    if (gitProgramSetting(section + "." + key) || gitProgramSetting(section + ".x." + key)) return true;
    // An alias that starts a shell ("!cmd"), or that hands git options of its own (-c, --exec-path).
    if (section == "alias" && value) {
        auto start = value->find_first_not_of(" \t\n");
        return start != std::string::npos && ((*value)[start] == '!' || (*value)[start] == '-');
    }
    return false;
}

// Reads git's settings syntax as git does: comments, sections with quoted subsections and the old
// dotted form, keys with or without a value, quoted values, escapes and line continuations.
// Anything outside that syntax is not guessed at: the reading stops there.
class SettingsReader {
public:
    explicit SettingsReader(std::string_view text) : m_text(text) {
        if (m_text.substr(0, 3) == "\xEF\xBB\xBF") m_text.remove_prefix(3);
    }

    // Whether some key runs or redirects, or the text cannot be read for certain.
    bool runsCode() {
        if (m_text.find('\0') != std::string_view::npos) return true;
        for (;;) {
            char c = next();
            if (m_end) return false;
            if (c == '\n' || isSpace(c)) continue;
            if (c == '#' || c == ';') {
                skipLine();
                continue;
            }
            if (c == '[') {
                if (!header()) return true;
                continue;
            }
            if (!isAsciiLetter(c) || m_section.empty()) return true;
            std::string key(1, lowerChar(c));
            for (c = next(); !m_end && isKeyChar(c); c = next()) key += lowerChar(c);
            while (!m_end && (c == ' ' || c == '\t')) c = next();
            std::optional<std::string> value;
            if (!m_end && c != '\n') {
                if (c != '=') return true;
                value = this->value();
                if (!value) return true;
            }
            if (runsOrRedirects(m_section, key, value)) return true;
        }
    }

private:
    // The next byte, with "\r\n" read as one line feed; m_end once the text is used up.
    char next() {
        if (m_at >= m_text.size()) {
            m_end = true;
            return '\n';
        }
        char c = m_text[m_at++];
        if (c == '\r' && m_at < m_text.size() && m_text[m_at] == '\n') c = m_text[m_at++];
        return c;
    }

    void skipLine() {
        for (char c = next(); !m_end && c != '\n'; c = next()) {
        }
    }

    // A section header after its "[": the section's own name lower-cased (the part before any dot
    // of the old form), the subsection not kept.
    bool header() {
        std::string name;
        char c = next();
        for (; !m_end && (isKeyChar(c) || c == '.'); c = next()) name += lowerChar(c);
        if (name.empty() || m_end) return false;
        if (c == ' ' || c == '\t') {
            while (!m_end && (c == ' ' || c == '\t')) c = next();
            if (c != '"') return false;
            for (c = next(); c != '"'; c = next()) {
                if (m_end || c == '\n') return false;
                if (c == '\\') {
                    c = next();
                    if (m_end || c == '\n') return false;
                }
            }
            c = next();
        }
        if (c != ']') return false;
        m_section = name.substr(0, name.find('.'));
        return true;
    }

    // A value after its "=", as git builds it; nothing where git would stop with an error.
    std::optional<std::string> value() {
        std::string out;
        bool quoted = false;
        bool comment = false;
        std::size_t spaces = 0;
        for (;;) {
            char c = next();
            if (c == '\n') {
                if (quoted) return std::nullopt;
                return out;
            }
            if (comment) continue;
            if (isSpace(c) && !quoted) {
                if (!out.empty()) ++spaces;
                continue;
            }
            if (!quoted && (c == ';' || c == '#')) {
                comment = true;
                continue;
            }
            out.append(spaces, ' ');
            spaces = 0;
            if (c == '\\') {
                c = next();
                if (m_end) return std::nullopt;
                switch (c) {
                    case '\n':
                        continue;
                    case 't':
                        c = '\t';
                        break;
                    case 'b':
                        c = '\b';
                        break;
                    case 'n':
                        c = '\n';
                        break;
                    case '\\':
                    case '"':
                        break;
                    default:
                        return std::nullopt;
                }
                out.push_back(c);
                continue;
            }
            if (c == '"') {
                quoted = !quoted;
                continue;
            }
            out.push_back(c);
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
    bool m_end = false;
    std::string m_section;
};

std::string parentOf(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? std::string("/") : path.substr(0, slash);
}

}  // namespace

bool looksLikeGitFolder(const std::string& folder) {
    // What git itself takes for a git folder, whatever its name: a HEAD beside objects or refs (or
    // beside the commondir of a worktree's folder).
    return hasHead(folder) && (isKind(folder + "/objects", S_IFDIR) || isKind(folder + "/refs", S_IFDIR) ||
                               isKind(folder + "/commondir", S_IFREG));
}

std::optional<std::string> gitShapeMade(std::string_view path) {
    const std::string written(path);
    const std::string parent = parentOf(written);
    if (lastSlashPart(written) == "HEAD" &&
        (isKind(parent + "/objects", S_IFDIR) || isKind(parent + "/refs", S_IFDIR) ||
         isKind(parent + "/commondir", S_IFREG)))
        return parent;
    // A file under objects/ or refs/ of a folder that has a HEAD, at any depth.
    std::string below = written;
    for (std::string at = parent; !below.empty() && below != "/"; below = at, at = parentOf(at)) {
        auto part = lastSlashPart(below);
        if ((part == "objects" || part == "refs") && hasHead(at)) return at;
        if (at == "/") break;
    }
    return std::nullopt;
}

bool settingsRunCode(std::string_view text) {
    return SettingsReader(text).runsCode();
}

bool namedSettings(std::string_view path) {
    return asciiLower(lastSlashPart(path)) == "config";
}

std::optional<std::string> textAfterWrite(const GuardRequest& request, const std::string& real) {
    if (request.text) return request.text;
    if (request.edits.empty()) return std::nullopt;
    std::string text;
    struct stat st {};
    if (::lstat(real.c_str(), &st) == 0) {
        auto read = readFileLimited(real, kMaxSettingsBytes);
        if (!read) return std::nullopt;
        text = std::move(*read);
    }
    for (const auto& [from, to] : request.edits) {
        // An empty text to replace only makes a new file; a text not found as written may be
        // matched loosely by the tool, so the result is not known for certain.
        if (from.empty()) {
            if (!text.empty()) return std::nullopt;
            text = to;
            continue;
        }
        std::size_t at = text.find(from);
        if (at == std::string::npos) return std::nullopt;
        for (; at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        if (text.size() > kMaxSettingsBytes) return std::nullopt;
    }
    return text;
}

}  // namespace velmor::GuardRules
