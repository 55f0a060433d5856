/*
 * Codes one step of the AI to and from JSON, and separately derives a short label from a shell
 * command line. The coding runs through one field table, with a special coder for the kind because
 * a missing kind is sent as empty text. The label is built by cutting the command into segments
 * and words, skipping prefixes, and checking the program name and perhaps one subcommand. When no
 * acceptable name is found, the label is empty.
 */
#include "shared/chat/ChatStepWire.h"

#include <unicode/utf8.h>

#include <vector>

#include "shared/json/RecordCoding.h"
#include "shared/text/UnicodeText.h"

namespace velmor {

namespace {

// A "stepEnd" has no kind: its "kind" is still there, as the empty text.
struct StepKindOrEmpty {
    bool write(nlohmann::json& out, const std::optional<ChatStepKind>& kind) const {
        out = kind ? std::string(chatStepKindName(*kind)) : std::string();
        return true;
    }
    bool read(const nlohmann::json& in, std::optional<ChatStepKind>& kind) const {
        if (!in.is_string()) return false;
        const auto& name = in.get_ref<const std::string&>();
        kind.reset();
        if (name.empty()) return true;
        kind = chatStepKindFromName(name);
        // An unknown name fails the read, while the empty text above succeeds without a kind; the
        // two must not be mixed up.
        return kind.has_value();
    }
};

constexpr auto kStepFields = std::tuple{
    record::field("id", &ChatStepWire::id), record::whole("kind", &ChatStepWire::kind, StepKindOrEmpty{}),
    record::field("tool", &ChatStepWire::tool), record::field("target", &ChatStepWire::target)};

}  // namespace

nlohmann::json ChatStepWire::toJson() const {
    return record::write(*this, kStepFields);
}

std::optional<ChatStepWire> ChatStepWire::fromJson(const nlohmann::json& value) {
    return record::read<ChatStepWire>(value, kStepFields);
}

namespace {

constexpr int64_t kMaxNameCharacters = 24;
// Compared with a byte count, which equals characters here because isSubcommand accepts only
// ASCII. The name limit above counts graphemes, since names may hold other letters.
constexpr std::size_t kMaxSubwordCharacters = 16;

// Empty pieces are dropped, so "a && b" cut at "&" gives just "a " and " b". The pieces are views
// into the text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

// Needs a non-empty word, because front() is undefined on an empty one; split() yields no empty
// pieces.
bool isPrefixWord(std::string_view word) {
    return word.find('=') != std::string_view::npos || word == "sudo" || word == "env" || word.front() == '-';
}

// "/usr/bin/git" gives "git"; a word of slashes alone gives an empty view, which commandName turns
// into an empty label.
std::string_view lastComponent(std::string_view word) {
    while (!word.empty() && word.back() == '/') word.remove_suffix(1);
    auto slash = word.rfind('/');
    return slash == std::string_view::npos ? word : word.substr(slash + 1);
}

bool nameCharactersAllowed(std::string_view name) {
    int32_t at = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
    const auto length = static_cast<int32_t>(name.size());
    while (at < length) {
        UChar32 c;
        U8_NEXT(bytes, at, length, c);
        // U8_NEXT moves the index on and yields a negative value for malformed UTF-8, so broken
        // bytes reject the name.
        if (c < 0) return false;
        bool allowed = text::isLetterOrMark(c) || text::isNumber(c) || c == '.' || c == '_' || c == '-';
        if (!allowed) return false;
    }
    return true;
}

bool isSubcommand(std::string_view word) {
    if (word.empty() || word.size() > kMaxSubwordCharacters) return false;
    if (word.front() < 'a' || word.front() > 'z') return false;
    for (char c : word) {
        if (!((c >= 'a' && c <= 'z') || c == '-')) return false;
    }
    return true;
}

}  // namespace

// "cd /tmp && sudo A=1 /usr/bin/git commit -m x" passes over the cd segment, then skips "sudo" and
// "A=1", cuts the path to "git" and adds "commit", giving "git commit". Only the first segment
// that is neither blank nor a cd decides; later ones are not tried.
std::string ChatStepWire::commandName(const std::optional<std::string_view>& command) {
    if (!command) return {};
    for (std::string_view segment : split(*command, ";&|\n")) {
        auto words = split(segment, " ");
        if (words.empty() || words.front() == "cd") continue;
        std::size_t first = 0;
        while (first < words.size() && isPrefixWord(words[first])) ++first;
        if (first == words.size()) return {};
        std::string_view name = lastComponent(words[first]);
        if (name.empty() || text::graphemeCount(name) > kMaxNameCharacters || !nameCharactersAllowed(name))
            return {};
        std::string label(name);
        if (first + 1 < words.size() && isSubcommand(words[first + 1])) {
            label += ' ';
            label += words[first + 1];
        }
        return label;
    }
    return {};
}

}  // namespace velmor
