/*
 * Turns one recorded chat line into a row widget. kind() sorts the line by author and lane, make()
 * builds the matching row, and addMenu() then hangs the actions on whichever row came out. AI
 * lines go through a document view, while lines by the user become a bubble or one quiet sentence
 * put together by shorten(), reportName() and readBackWords(). The row keeps its own copy of the
 * entry for its actions, but it holds the thread, agent and selection layer from Deps as plain
 * pointers.
 */
#include "Velmor/chatview/VelmorEntryView.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Velmor/chat/VelmorAgentChat.h"
#include "Velmor/chat/VelmorThread.h"
#include "Velmor/chatview/VelmorThreadDocs.h"
#include "Velmor/docsview/VelmorDocumentView.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "shared/text/UnicodeText.h"

namespace velmor::VelmorEntryView {
namespace {

namespace R = VelmorChatRows;

// These are the characters that end a line in Unicode, not just "\n": line feed to carriage
// return, next line, and the line and paragraph separators. shorten() relies on this to leave none
// of them in its one-line result.
bool lineBreak(UChar32 c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

std::string dashesToSpaces(std::string s) {
    for (char& c : s)
        if (c == '-') c = ' ';
    return s;
}

// Text made only of white space gives an empty string, which readBackWords() uses to leave out the
// comma and the title.
std::string trimmed(const std::string& s) {
    const auto a = s.find_first_not_of(" \t\n\r\f\v");
    if (a == std::string::npos) return {};
    const auto b = s.find_last_not_of(" \t\n\r\f\v");
    return s.substr(a, b - a + 1);
}

// The parsed document is asked of the shared store under the entry's id, instead of being parsed
// here. An absent root function is passed on as no folder.
QWidget* document(const VelmorEntry& e, const Deps& d, QWidget* parent) {
    VelmorDocumentView::Options options;
    options.compact = true;
    options.selectable = false;
    const VelmorDoc& doc =
        VelmorThreadDocs::entries().doc(e.id, e.text, e.who != "user", d.root ? d.root() : std::nullopt);
    auto* view = new VelmorDocumentView(doc, options, parent);
    // The reach is added once for each side, so the words themselves still get the full row width.
    view->setMaximumWidth(R::kMaxWidth + 2 * VelmorDocumentView::kHighlightReach);
    // The view is both sender and context, so the connection ends with it.
    if (d.link) QObject::connect(view, &VelmorDocumentView::linkActivated, view, d.link);
    return view;
}

// The message menu, then Forget and Open in a terminal where they apply, as menu and actions.
void addMenu(QWidget* row, const VelmorEntry& e, const Deps& d) {
    R::addMessageMenu(row, d.actions, {e.id, e.text, e.who != "user", false});
    // Forget needs a thread to act on, and a line in the "agent" lane gets it only when its
    // agentLine is set. Lines in other lanes do not depend on agentLine.
    if (d.thread && !(e.lane == "agent" && !e.agentLine)) {
        auto* forget = new QAction(QStringLiteral("Forget"), row);
        // The entry is captured by value because the action can fire long after the caller's
        // reference has gone. The thread and the selection layer are captured as pointers and must
        // outlive the row.
        QObject::connect(forget, &QAction::triggered, row, [e, thread = d.thread, select = d.actions.select] {
            // The layer showing this line closes before the line goes.
            if (select && select->shown() && select->shown()->id == e.id) select->close(true);
            thread->forget(e);
        });
        row->addAction(forget);
    }
    if (d.agent && VelmorAgentChat::handOff(e)) {
        auto* open = new QAction(QStringLiteral("Open in a terminal"), row);
        QObject::connect(open, &QAction::triggered, row, [e, agent = d.agent] { agent->openInTerminal(e); });
        row->addAction(open);
    }
    // With this policy Qt builds the context menu from the row's own actions, in the order they
    // were added, so the message actions come before Forget and the terminal action.
    row->setContextMenuPolicy(Qt::ActionsContextMenu);
}

}  // namespace

// Fixed space and stretch both stand before the bubble: the stretch pushes it to the trailing
// side, and the fixed part still holds when a long text uses up the stretch.
QWidget* userRow(const std::string& text, QWidget* parent) {
    // The user's bubble stands at the trailing side, at least 120 from the leading edge.
    auto* row = new QWidget(parent);
    auto* l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(0);
    l->addSpacing(120);
    l->addStretch(1);
    QWidget* b = R::bubble(text, row);
    // The bubble comes ready made, so its font is changed afterwards on the first label found
    // inside it.
    if (auto* words = b->findChild<QLabel*>()) words->setFont(systemFont(13.5));
    l->addWidget(b, 0, Qt::AlignVCenter);
    return row;
}

// The author is tested before the lane, so the "capture" and "readback" lanes count only for the
// user's lines. An AI line outside the "ask" lane is Work, and a user line in an unrecognised lane
// falls back to the plain bubble.
Kind kind(const VelmorEntry& e) {
    if (e.who != "user") return e.lane == "ask" ? Kind::Answer : Kind::Work;
    if (e.lane == "capture") return Kind::Saved;
    if (e.lane == "readback") return Kind::ReadBack;
    return Kind::User;
}

// Joins the lines first and measures afterwards, so the limit applies to what is shown. With n =
// 120, a text of 120 characters stays whole, and one of 121 becomes its first 119 and the
// ellipsis, again 120.
std::string shorten(const std::string& t, std::size_t n) {
    const icu::UnicodeString u = text::fromUtf8(t);
    icu::UnicodeString joined, piece;
    // Closes the line gathered so far. An empty piece adds nothing, so "a", two line breaks and
    // "b" give "a b" with one space, and a carriage return followed by a line feed counts as a
    // single break.
    auto flush = [&] {
        if (piece.isEmpty()) return;
        if (!joined.isEmpty()) joined.append(UChar32(' '));
        joined.append(piece);
        piece.remove();
    };
    // Steps by whole code points, so a character stored as two UTF-16 units is never split.
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        if (lineBreak(c)) {
            flush();
        } else {
            piece.append(c);
        }
    }
    flush();
    const std::string one = text::toUtf8(joined);
    // Length is counted in graphemes, so an emoji or a letter with combining marks counts as one
    // and is not cut apart.
    if (static_cast<std::size_t>(text::graphemeCount(one)) <= n) return one;
    return text::graphemePrefix(one, static_cast<int64_t>(n) - 1) + "\u2026";
}

// Only the ending is lower-cased for the test, so the rest of the name keeps its case:
// "reports/0042-Plan.MD" gives "0042-Plan". A path without a slash is taken as the name itself.
std::string reportName(const std::string& path) {
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.size() >= 3) {
        std::string tail = name.substr(name.size() - 3);
        for (char& c : tail) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ".md") name.resize(name.size() - 3);
    }
    return name;
}

// Words the sentence by what the name offers. "0123B-second-look" gives "Your read-back on report
// 0123B, second look:", a bare "0123" gives no comma or title, and a name that does not start with
// four digits is used whole with its dashes as spaces.
std::string readBackWords(const std::string& report, const std::string& words) {
    const std::string quoted = "\u201C" + words + "\u201D";
    if (report.empty()) return "Your read-back: " + quoted;
    // Four digits and an optional capital: the report's number.
    std::size_t digits = 0;
    while (digits < report.size() && digits < 4 && report[digits] >= '0' && report[digits] <= '9') ++digits;
    if (digits == 4) {
        // The size is checked before the fifth character is read, so a name of exactly four digits
        // is handled too.
        const std::size_t length = report.size() > 4 && report[4] >= 'A' && report[4] <= 'Z' ? 5 : 4;
        const std::string rest = trimmed(dashesToSpaces(report.substr(length)));
        return "Your read-back on report " + report.substr(0, length) + (rest.empty() ? "" : ", " + rest) +
               ": " + quoted;
    }
    return "Your read-back on " + dashesToSpaces(report) + ": " + quoted;
}

QWidget* make(const VelmorEntry& e, const Deps& d, QWidget* parent) {
    QWidget* row = nullptr;
    switch (kind(e)) {
        case Kind::User:
            row = userRow(e.text, parent);
            break;
        case Kind::Saved:
            row = inkLabel(QString::fromStdString("Saved: \u201C" + shorten(e.text, 120) + "\u201D"),
                           systemFont(12.5), VelmorInk::soft(), R::kQuiet, parent);
            break;
        case Kind::ReadBack:
            // A read-back without a report passes an empty name, which selects the wording that
            // mentions none.
            row = inkLabel(QString::fromStdString(readBackWords(reportName(e.report.value_or("")), e.text)),
                           systemFont(12.5), VelmorInk::soft(), R::kQuiet, parent);
            break;
        case Kind::Answer:
        case Kind::Work: {
            // Answers and working lines share one layout; only an answer that has sources gets the
            // fold beneath it.
            const bool answer = kind(e) == Kind::Answer;
            row = new QWidget(parent);
            auto* l = new QVBoxLayout(row);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(0);
            l->addWidget(R::speaker(false, row));
            // 8 apart in an answer, its words 3 closer under the speaker mark; 5 in a working line.
            l->addSpacing(5);
            l->addWidget(document(e, d, row));
            if (answer && !e.sources.empty()) {
                l->addSpacing(8);
                l->addWidget(new VelmorHowDoIKnow(e.sources, d.sources, row));
            }
            break;
        }
    }
    // Runs after the switch so that every kind of row gets the same menu, whatever widget it is.
    addMenu(row, e, d);
    return row;
}

}  // namespace velmor::VelmorEntryView
