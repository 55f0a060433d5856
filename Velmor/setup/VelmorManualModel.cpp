/*
 * Asks for the manual through the verbs, keeps the newest reply, and accepts the digest that reply
 * carried. Requests are numbered as they go out, and a reply is measured against the newest number
 * applied, not the newest asked. The static functions prepare text for display: plain() picks the
 * changed lines out of a diff, and it and markedLines() pass their text through marked(), which
 * makes hidden characters visible.
 */
#include "Velmor/setup/VelmorManualModel.h"

#include <QPointer>
#include <cstdio>
#include <string_view>

#include "shared/text/LineFeeds.h"

namespace velmor {

namespace {

bool stampSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool stampDigit(char c) {
    return c >= '0' && c <= '9';
}

// "updated:" and a yyyy-mm-dd date, blanks around it: the stamp every save rewrites, which is
// no change of the person's. Scanned by hand: the manual is written by the AI too, and a
// backtracking pattern runs out of stack on a long line.
bool stampLine(std::string_view line) {
    constexpr std::string_view key = "updated:";
    if (line.substr(0, key.size()) != key) return false;
    std::size_t i = key.size();
    while (i < line.size() && stampSpace(line[i])) ++i;
    // A zero in the shape stands for any digit and a dash for itself. So 2025-99-99 passes, while
    // 2025-1-05 is one character short and fails.
    constexpr std::string_view shape = "0000-00-00";
    if (line.size() - i < shape.size()) return false;
    for (std::size_t k = 0; k < shape.size(); ++k) {
        const char c = line[i + k];
        if (shape[k] == '-' ? c != '-' : !stampDigit(c)) return false;
    }
    i += shape.size();
    while (i < line.size() && stampSpace(line[i])) ++i;
    return i == line.size();
}

}  // namespace

VelmorManualModel::VelmorManualModel(DirectorVerbs verbs, QObject* parent)
    : QObject(parent), m_verbs(std::move(verbs)) {}

void VelmorManualModel::setShowing(bool on) {
    m_showing = on;
    emit stateChanged();
}

void VelmorManualModel::check() {
    if (!m_verbs.ready || !m_verbs.ready() || !m_verbs.manual) return;
    const std::uint64_t number = ++m_asked;
    if (m_verbs.demo && m_verbs.demo()) {
        // No manual while the demo is open: no card, and a reply still on its way is dropped.
        m_applied = number;
        m_manual.reset();
        m_problem.reset();
        m_showing = false;
        emit stateChanged();
        if (afterCheck) afterCheck();
        return;
    }
    QPointer<VelmorManualModel> self(this);
    m_verbs.manual([self, number](VelmorVerbs::Reply<VelmorVerbs::Manual> reply) {
        // With requests 1 and 2 out, reply 2 raises m_applied to 2 and a later reply 1 is dropped;
        // arriving in order, both are applied.
        if (!self || number < self->m_applied) return;
        self->m_applied = number;
        // Replaced even when the reply has no value, so a failed check clears the old manual and
        // changed() turns false.
        self->m_manual = reply.value;
        self->m_problem = reply.why;
        emit self->stateChanged();
        if (self->afterCheck) self->afterCheck();
    });
}

void VelmorManualModel::accept() {
    if (!m_manual || !m_manual->now || !m_verbs.acceptManual) return;
    QPointer<VelmorManualModel> self(this);
    m_verbs.acceptManual(*m_manual->now, [self](std::optional<std::string> why) {
        if (!self) return;
        if (why) {
            self->m_problem = why;
            emit self->stateChanged();
            return;
        }
        self->m_showing = false;
        emit self->stateChanged();
        // The held manual still describes the state before the accept, so it has to be fetched
        // again before `same` can follow.
        self->check();
    });
}

std::string VelmorManualModel::marked(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length of the UTF-8 sequence. A stray continuation byte or an
        // impossible lead is taken as one byte, so the loop still moves on.
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        // A sequence cut short by the end of the text is taken byte by byte, which keeps the reads
        // of the following bytes inside the string.
        if (i + len > text.size()) len = 1;
        char32_t cp = c;
        if (len == 2) cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
        // For the bytes E2 80 8B this gives 0x2000 | 0 | 0x0B = 0x200B, a zero-width space, which
        // comes out as ⟨U+200B⟩.
        if (len == 3) cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
        if (len == 4)
            cp = ((c & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) |
                 (text[i + 3] & 0x3F);
        // A tab stays as it is, but a line feed counts as hidden, which is why markedLines()
        // splits the text first.
        const bool hidden = (cp < 0x20 && cp != '\t') || cp == 0x7F || cp == 0xAD ||
                            (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
                            (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || cp == 0x061C ||
                            (cp >= 0xFFF9 && cp <= 0xFFFB) || (cp >= 0xE0000 && cp <= 0xE007F);
        if (hidden) {
            // The longest mark has five hex digits: 3 + 2 + 5 + 3 bytes and the terminator make
            // 14.
            char buf[24];
            std::snprintf(buf, sizeof buf, "⟨U+%04X⟩", static_cast<unsigned>(cp));
            out += buf;
        } else {
            out.append(text, i, len);
        }
        i += len;
    }
    return out;
}

std::string VelmorManualModel::markedLines(const std::string& text) {
    const std::string plainText = plainLineFeeds(text);
    std::string out;
    out.reserve(plainText.size());
    std::size_t start = 0;
    // Text that ends in a line feed gives one last empty piece, so the closing line feed is kept.
    while (true) {
        const std::size_t end = plainText.find('\n', start);
        out += marked(plainText.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

std::vector<std::string> VelmorManualModel::plain(const std::string& diff) {
    std::vector<std::string> out;
    bool inHunk = false;
    std::size_t start = 0;
    auto trim = [](std::string s) {
        const auto a = s.find_first_not_of(" \t");
        if (a == std::string::npos) return std::string();
        return s.substr(a, s.find_last_not_of(" \t") - a + 1);
    };
    while (start <= diff.size()) {
        std::size_t end = diff.find('\n', start);
        if (end == std::string::npos) end = diff.size();
        const std::string line = diff.substr(start, end - start);
        start = end + 1;
        if (line.rfind("@@", 0) == 0) {
            inHunk = true;
            continue;
        }
        // Before the first @@ come the file headers, whose --- and +++ would otherwise read as
        // changes.
        if (!inHunk || line.empty()) continue;
        const char sign = line[0];
        if (sign != '+' && sign != '-') continue;
        const std::string body = trim(line.substr(1));
        std::string content = body;
        // Leading Markdown marks are dropped: "+- Be brief" gives the body "- Be brief" and the
        // content "Be brief". A line of nothing but marks becomes empty and is left out.
        const auto first = content.find_first_not_of("#-+*> ");
        content = first == std::string::npos ? std::string() : trim(content.substr(first));
        // The stamp is looked for in the unstripped body, so "- updated: 2025-01-05" in a list
        // still counts as a change.
        if (content.empty() || stampLine(body)) continue;
        out.push_back(std::string(sign == '+' ? "Added: " : "Taken out: ") + "“" + marked(content) + "”");
    }
    return out;
}

}  // namespace velmor
