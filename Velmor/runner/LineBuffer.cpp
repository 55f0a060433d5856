/*
 * Turns arbitrary chunks of bytes into whole lines, and keeps short tails of status lines and
 * error output. add() holds back an unfinished line until its line feed comes, and finish() hands
 * over what is left at the end of the stream. Text is repaired as UTF-8 only once cut out, since a
 * chunk may end inside a character.
 */
#include "Velmor/runner/LineBuffer.h"

#include "shared/text/Utf8.h"

#include "Velmor/runner/VelmorRunnerEnding.h"

namespace velmor {

std::vector<std::string> LineBuffer::add(std::string_view bytes) {
    std::vector<std::string> lines;
    if (bytes.empty() || m_closed) return lines;
    // Only the new bytes can hold a line feed: the pending rest was searched when it came.
    const std::size_t fresh = m_pending.size();
    m_pending.append(bytes);
    std::size_t start = 0;
    // With "ab" pending, the bytes "c\nd\ne" give the lines "abc" and "d" and leave "e" pending.
    for (std::size_t feed = m_pending.find('\n', fresh); feed != std::string::npos;
         feed = m_pending.find('\n', start)) {
        lines.push_back(repairUtf8(std::string_view(m_pending).substr(start, feed - start)));
        start = feed + 1;
    }
    m_pending.erase(0, start);
    if (m_pending.size() > kMaxPendingBytes) {
        lines.push_back(repairUtf8(m_pending));
        m_pending.clear();
    }
    return lines;
}

void LineBuffer::addError(std::string_view bytes) {
    m_err.append(bytes);
    if (m_err.size() > kMaxErrorBytes) m_err.erase(0, m_err.size() - kMaxErrorBytes);
}

void LineBuffer::keep(const std::vector<std::string>& lines) {
    m_kept.insert(m_kept.end(), lines.begin(), lines.end());
    // The oldest go first: 250 lines lose the first 50.
    if (m_kept.size() > kMaxKeptLines) {
        m_kept.erase(m_kept.begin(), m_kept.begin() + std::ptrdiff_t(m_kept.size() - kMaxKeptLines));
    }
}

std::vector<std::string> LineBuffer::finish() {
    std::string rest = trimmedText(repairUtf8(m_pending));
    m_pending.clear();
    if (rest.empty()) return {};
    return {rest};
}

// RESULT lines are removed before the cut to 600 bytes, so they take no room from the real
// messages. The second repair is needed because that cut may split a character.
std::string LineBuffer::errorText() const {
    const std::string text = repairUtf8(m_err);
    const std::string drop = std::string(VelmorRunnerEnding::kPrefix) + "RESULT ";
    std::string joined;
    std::size_t start = 0;
    bool first = true;
    while (true) {
        std::size_t feed = text.find('\n', start);
        std::string_view piece = std::string_view(text).substr(
            start, feed == std::string::npos ? std::string::npos : feed - start);
        if (piece.substr(0, drop.size()) != drop) {
            if (!first) joined.push_back('\n');
            joined.append(piece);
            first = false;
        }
        if (feed == std::string::npos) break;
        start = feed + 1;
    }
    if (joined.size() > kErrorTextBytes) joined.erase(0, joined.size() - kErrorTextBytes);
    return trimmedText(repairUtf8(joined));
}

}  // namespace velmor
