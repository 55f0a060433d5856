/*
 * Decides whether a request to start work may go on, and derives a short title from its words. The
 * start check runs its tests in a fixed order and answers with the first refusal, so a start with
 * several faults reports one. Length limits on input count UTF-8 bytes, while white space and the
 * title are judged on decoded text.
 */
#include "velmor_helper/work/WorkWire.h"

#include <unicode/uchar.h>

#include "shared/chat/ChatWire.h"
#include "shared/text/UnicodeText.h"
#include "velmor_helper/services/WorkHost.h"

namespace velmor::WorkWire {

bool validID(const std::string& id) {
    return WorkHost::validID(id);
}

bool acceptablePath(const std::string& path) {
    return !path.empty() && path.front() == '/' && path.size() <= kMaxPathBytes &&
           path.find('\n') == std::string::npos && path.find('\0') == std::string::npos;
}

namespace {

bool validLife(const std::string& life) {
    if (life.empty() || life.size() > 80) return false;
    for (char c : life) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '_';
        if (!ok) return false;
    }
    return true;
}

bool validModel(const std::string& model) {
    if (model.size() > 100 || model.find('\0') != std::string::npos) return false;
    auto text = text::fromUtf8(model);
    // Steps by code point, so a surrogate pair is tested as one character.
    for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1))
        if (text::isWhiteSpace(text.char32At(i))) return false;
    return true;
}

}  // namespace

std::optional<std::string> valid(const WorkStartWire& start) {
    if (!validID(start.id)) return "A piece of work needs an id.";
    if (!acceptablePath(start.project)) return "Velmor cannot use that folder.";
    if (text::trimmedWhiteSpace(text::fromUtf8(start.words)).isEmpty()) return "Say what the work is first.";
    if (start.words.size() > kMaxWordsBytes) return "That is too long for one piece of work.";
    // One unacceptable path, or a 257th entry, refuses the whole start; an empty list passes.
    bool closedOk = start.closed.size() <= kMaxClosed;
    for (const auto& path : start.closed) closedOk = closedOk && acceptablePath(path);
    if (!closedOk) return ChatWire::kBadClosed;
    if (!validLife(start.life)) return "A piece of work needs a life.";
    if (start.model && !validModel(*start.model)) return ChatWire::kBadModel;
    return std::nullopt;
}

std::string title(const std::string& words) {
    auto text = text::fromUtf8(words);
    icu::UnicodeString first;
    int32_t begin = 0;
    const int32_t length = text.length();
    // Runs one past the last unit so that the end of the text closes a line too. Empty lines are
    // skipped: "\n\nFix" moves begin to 2 and takes units 2 to 5.
    for (int32_t i = 0; i <= length; ++i) {
        if (i < length && !text::isLineBreak(text.charAt(i))) continue;
        if (i > begin) {
            first = text.tempSubStringBetween(begin, i);
            break;
        }
        begin = i + 1;
    }
    auto space = [&](int32_t at) {
        UChar32 c = first.char32At(at);
        // Tab is a control character, not a space separator, so it is tested by itself.
        return c == 0x09 || u_charType(c) == U_SPACE_SEPARATOR;
    };
    int32_t start = 0, end = first.length();
    while (start < end && space(start)) start = first.moveIndex32(start, 1);
    while (end > start && space(first.moveIndex32(end, -1))) end = first.moveIndex32(end, -1);
    first = first.tempSubStringBetween(start, end);
    if (text::graphemeCount(first) <= kTitleCharacters) return text::toUtf8(first);
    // The ellipsis takes the last place: 80 graphemes stay whole, 81 become 79 plus the ellipsis.
    return text::toUtf8(text::graphemePrefix(first, kTitleCharacters - 1)) + "\u2026";
}

}  // namespace velmor::WorkWire
