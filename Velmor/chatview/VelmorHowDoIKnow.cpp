/*
 * Names the sources of an answer in everyday words and shows them as buttons under a link that
 * opens and closes the list. toggle() flips the state and redraw() rebuilds the rows from the
 * stored sources, so the labels follow the current date. unique() and the button texts both go
 * through name(), which makes the label the thing that decides whether two sources are the same.
 */
#include "Velmor/chatview/VelmorHowDoIKnow.h"

#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>
#include <set>

#include "Velmor/chat/VelmorDayKeys.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorRetire.h"
#include "shared/time/DateFormat.h"

namespace velmor {
namespace {

std::string spaced(std::string s) {
    for (char& c : s)
        if (c == '-' || c == '_') c = ' ';
    return s;
}

// Also lowers the letters after the first, so "BIG house" becomes "Big House".
std::string capitalised(const std::string& s) {
    std::string out;
    bool start = true;
    for (char c : s) {
        const auto u = static_cast<unsigned char>(c);
        if (c == ' ') {
            start = true;
            out += c;
            continue;
        }
        out += static_cast<char>(start ? std::toupper(u) : std::tolower(u));
        start = false;
    }
    return out;
}

std::string lowerCased(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// The rules run from the most specific to the most general: project page, dated note, the "now"
// page, then the quoted file name. The first that fits wins, so a dated file under "projects" is
// named as a project page.
std::string VelmorHowDoIKnow::name(const std::string& file, TimePoint today) {
    std::vector<std::string> parts;
    // Splits at slashes and drops empty parts, so doubled or trailing slashes do not matter:
    // "a//b/" gives "a" and "b".
    for (std::size_t at = 0; at <= file.size();) {
        const auto slash = file.find('/', at);
        const std::string part = file.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        if (!part.empty()) parts.push_back(part);
        if (slash == std::string::npos) break;
        at = slash + 1;
    }
    std::string base = parts.empty() ? std::string() : parts.back();
    // A dot in first place is part of the name and not the start of an ending, so ".plan" stays
    // whole.
    if (const auto dot = base.rfind('.'); dot != std::string::npos && dot > 0) base.resize(dot);

    for (const auto& p : parts)
        if (p == "projects" || p == "project") return "your " + capitalised(spaced(base)) + " project page";

    if (base.size() >= 10) {
        // Only the first ten characters are read as a day, so a title may follow the date. Today
        // goes through its day key and back, which removes the time of day before the two are
        // subtracted.
        const auto day = VelmorDayKeys::date(std::string_view(base).substr(0, 10));
        const auto start = VelmorDayKeys::date(VelmorDayKeys::dayKey(today));
        if (day && start) {
            // Rounded, so a day of 23 or 25 hours still counts as one.
            const long days = std::lround(std::chrono::duration<double>(*start - *day).count() / 86400.0);
            // A day 23 hours long gives 0.96, which rounds to 1 and reads "yesterday". Two to six
            // days back gets the weekday; from seven on a weekday would be ambiguous, so the date
            // is given.
            if (days == 0) return "your note from today";
            if (days == 1) return "your note from yesterday";
            // Noon of the day, away from any clock change.
            const auto noon = *day + std::chrono::hours(12);
            if (days < 7) return "your note from " + formatDate(noon, "EEEE", "en_US_POSIX");
            return "your note from " + formatDate(noon, "d MMMM", "en_US_POSIX");
        }
    }
    if (lowerCased(base) == "now") return "your now page";
    return "your note \u201C" + spaced(base) + "\u201D";
}

// Keeps the first source for each label, in the given order. Two citations of one file therefore
// show one row, which opens the earlier citation.
std::vector<VelmorHowDoIKnow::Source> VelmorHowDoIKnow::unique(const std::vector<Source>& sources,
                                                               TimePoint today) {
    std::set<std::string> seen;
    std::vector<Source> out;
    for (const auto& s : sources)
        if (seen.insert(name(s.file, today)).second) out.push_back(s);
    return out;
}

VelmorHowDoIKnow::VelmorHowDoIKnow(std::vector<Source> sources, Deps deps, QWidget* parent)
    : QWidget(parent), m_sources(std::move(sources)), m_d(std::move(deps)) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(4);
    m_link = new VelmorInkLink(
        QStringLiteral("How do I know?"), [this] { toggle(); }, this);
    // The link sits 8 further towards the leading edge than the stack.
    auto* linkRow = new QWidget(this);
    linkRow->setFixedHeight(m_link->sizeHint().height());
    // The link is placed by hand inside this row, because a layout would not allow the offset to
    // the left. Its size and the row's width must therefore be kept up to date by hand, as
    // toggle() does.
    m_link->setParent(linkRow);
    m_link->move(-8, 0);
    linkRow->setMinimumWidth(m_link->sizeHint().width() - 8);
    m_column->addWidget(linkRow, 0, Qt::AlignLeft);
}

void VelmorHowDoIKnow::toggle() {
    m_open = !m_open;
    m_link->setText(m_open ? QStringLiteral("Hide") : QStringLiteral("How do I know?"));
    // "Hide" is shorter than the question, and no layout resizes the link, so both it and its row
    // are measured again.
    m_link->resize(m_link->sizeHint());
    m_link->parentWidget()->setMinimumWidth(m_link->sizeHint().width() - 8);
    redraw();
}

void VelmorHowDoIKnow::redraw() {
    for (QWidget* w : m_rows) retireWidget(w);
    m_rows.clear();
    if (!m_open) return;
    // One reading of the clock serves both the removal of repeats and the labels, so the two
    // cannot disagree around midnight.
    const TimePoint now = m_d.now ? m_d.now() : std::chrono::system_clock::now();
    for (const Source& s : unique(m_sources, now)) {
        auto* b = new QToolButton(this);
        b->setText(QString::fromStdString(name(s.file, now)));
        b->setFont(systemFont(11.5));
        b->setAutoRaise(true);
        b->setStyleSheet(QStringLiteral("QToolButton{border:none;padding:0;background:transparent;color:%1;}"
                                        "QToolButton:disabled{color:%2;}")
                             .arg(VelmorInk::css(VelmorInk::soft()), VelmorInk::css(VelmorInk::dim())));
        // Without an opens function the row stays disabled, which shows it in the dim colour.
        b->setEnabled(m_d.opens && m_d.opens(s));
        // The source is copied into the handler, since the list it came from is gone by the time
        // of a click. It is asked about again because it may have stopped being openable since it
        // was drawn.
        connect(b, &QToolButton::clicked, this, [this, s] {
            if (m_d.opens && m_d.opens(s) && m_d.open) m_d.open(s);
        });
        m_column->addWidget(b, 0, Qt::AlignLeft);
        m_rows << b;
    }
}

}  // namespace velmor
