/*
 * Lists the decisions of the summary by project, then the decision files found in repos that no
 * listed decision already covers. refresh() reads the record, sorts it through groups() and
 * projectDecisions(), and builds a whole new body from the result. Clicks either open a record
 * through the services or change one of two sets, the unfolded decisions and the fully opened
 * projects, and call refresh() again. Those sets live outside the body, which is how a choice
 * survives the rebuild.
 */
#include "Velmor/sheetview/VelmorDecisionsPage.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>
#include <algorithm>
#include <map>

#include "Velmor/sheetview/SheetPageParts.h"
#include "Velmor/sheetview/VelmorDecisionForYou.h"
#include "Velmor/sheetview/VelmorLabel.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

namespace {

using Decision = VelmorForYou::Decision;
using File = VelmorForYou::File;

// Canonically composed: byte order of UTF-8 is then the order of Unicode scalar values.
std::string nfc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFCInstance(status);
    // On any ICU failure the text comes back as it was, so a sort still has something to compare.
    if (U_FAILURE(status)) return text;
    const icu::UnicodeString in = icu::UnicodeString::fromUTF8(text);
    // Text that is already composed skips the conversion. Otherwise "e" followed by U+0301 becomes
    // the single U+00E9, and both spellings of a name sort and group as one.
    if (n->isNormalized(in, status) && U_SUCCESS(status)) return text;
    // ICU calls do nothing when handed a failed status, so it is cleared before the next call.
    status = U_ZERO_ERROR;
    const icu::UnicodeString out = n->normalize(in, status);
    if (U_FAILURE(status)) return text;
    std::string s;
    out.toUTF8String(s);
    return s;
}

bool before(const std::string& a, const std::string& b) {
    return nfc(a) < nfc(b);
}

// A plain button line over the whole row: hover fill, a rule along its top.
QPushButton* rowButton(int height, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setObjectName(name);
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    b->setFixedHeight(height);
    b->setStyleSheet(QString("QPushButton { border:none; border-top:1px solid %1; background:transparent;"
                             " text-align:left; padding:0; } QPushButton:hover { background:%2; }")
                         .arg(VelmorInk::css(VelmorInk::rule()), VelmorInk::css(VelmorInk::hover())));
    // decisionRow() and fileRow() cast the button's layout back to QHBoxLayout, so it must stay
    // one.
    auto* line = new QHBoxLayout(b);
    line->setContentsMargins(10, 0, 10, 0);
    line->setSpacing(10);
    return b;
}

// A one-line label the row may cut rather than widen for, down to a few letters.
QLabel* elided(QLabel* l) {
    l->setMinimumWidth(40);
    return l;
}

// The sort order, the count in the head and the amber colour go by this test, while when() words
// the row from the status text.
bool isWaiting(const Decision& d) {
    return d.needsUser();
}

}  // namespace

// Gives "overdue 3 days" for -3, "overdue 1 day" for -1, "today" for 0 and "in 1 day" for 1.
std::string VelmorDecisionsPage::inDays(std::int64_t n) {
    if (n < 0) {
        // Negating INT64_MIN would overflow, so its size is built in unsigned arithmetic as
        // INT64_MAX + 1.
        const std::uint64_t days = n == INT64_MIN ? std::uint64_t(INT64_MAX) + 1 : std::uint64_t(-n);
        return "overdue " + std::to_string(days) + " day" + (n == -1 ? "" : "s");
    }
    if (n == 0) return "today";
    return "in " + std::to_string(n) + " day" + (n == 1 ? "" : "s");
}

std::string VelmorDecisionsPage::dayTitle(std::int64_t days, Time today) {
    const QDateTime now = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(today.time_since_epoch()).count());
    // Offsets of a million days or more either way are not added at all; those, and a sum that is
    // no valid date, fall back to today.
    QDateTime day = days > -1000000 && days < 1000000 ? now.addDays(days) : now;
    if (!day.isValid()) day = now;
    // The locale is fixed so that the day and month names match the English text around them
    // whatever the system language.
    return QLocale(QLocale::English, QLocale::UnitedKingdom).toString(day, "ddd d MMM").toStdString();
}

// The order of the tests matters: a decision that waits for a word says so even when it also has a
// day to revisit. Without either the text is empty. Beyond 7 days the date is named, within 7 the
// days are counted, so 8 gives a date and 7 gives "check it again in 7 days".
std::string VelmorDecisionsPage::when(const Decision& d, Time now) {
    if (d.status == "proposed") return d.repo ? "waits for your word in " + *d.repo : "waits for your word";
    if (d.status && d.status->rfind("waiting", 0) == 0) return "waits for your word";
    if (!d.daysToRevisit) return {};
    if (*d.daysToRevisit > 7) return "check again " + dayTitle(*d.daysToRevisit, now);
    return "check it again " + inDays(*d.daysToRevisit);
}

// A key that VelmorLabel::repo does not take for a repo is titled "Yours", whatever the key says;
// a repo keeps its own name with a capital, so "garden" becomes "Garden".
std::string VelmorDecisionsPage::groupTitle(const std::string& key, const Listed& listed) {
    if (!VelmorLabel::repo(key, listed)) return "Yours";
    std::string title = key;
    // The first character in upper case; ASCII keys are the ones the summary writes.
    if (!title.empty() && title[0] >= 'a' && title[0] <= 'z') title[0] = char(title[0] - 'a' + 'A');
    return title;
}

// Collects decisions by project in one pass, then sorts the groups and the decisions inside each.
// A decision without a project goes under "other".
std::vector<VelmorDecisionsPage::Group> VelmorDecisionsPage::groups(const std::vector<Decision>& decisions,
                                                                    const Listed& listed) {
    std::vector<Group> out;
    std::map<std::string, std::size_t> at;
    for (const Decision& d : decisions) {
        const std::string key = d.project.value_or("other");
        // The map stores a position in the vector and not a pointer, because push_back may move
        // the groups. The size before the push is the position the new group will get.
        auto [it, fresh] = at.emplace(key, out.size());
        if (fresh) out.push_back({key, {}});
        out[it->second].decisions.push_back(d);
    }
    // Rank 0 sorts first, so the groups titled "Yours" stand above those of the repos.
    auto rank = [&](const Group& g) { return VelmorLabel::repo(g.project, listed) ? 1 : 0; };
    std::stable_sort(out.begin(), out.end(), [&](const Group& a, const Group& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        return before(a.project, b.project);
    });
    for (Group& g : out) {
        // Waiting decisions come first, then the fewest days to revisit, with undated ones last
        // and the key settling ties. Among decisions that do not wait, days of 5, none and -2 come
        // out as -2, 5, none, so the most overdue leads.
        std::stable_sort(g.decisions.begin(), g.decisions.end(), [](const Decision& a, const Decision& b) {
            if (isWaiting(a) != isWaiting(b)) return isWaiting(a);
            if (a.daysToRevisit != b.daysToRevisit) {
                if (!a.daysToRevisit || !b.daysToRevisit) return a.daysToRevisit.has_value();
                return *a.daysToRevisit < *b.daysToRevisit;
            }
            return before(a.key, b.key);
        });
    }
    return out;
}

// Finds the decision files that no row above already stands for, grouped by repo in the order of
// their composed names.
std::vector<VelmorDecisionsPage::ProjectGroup> VelmorDecisionsPage::projectDecisions(
    const std::vector<File>& files, const std::vector<Decision>& shown) {
    std::set<std::string> known;
    for (const Decision& d : shown) {
        // Repo and path together identify a record, since two repos may hold the same path. A
        // decision lacking either can hide no file.
        if (d.repo && d.path) known.insert(*d.repo + ":" + *d.path);
    }
    std::map<std::string, std::vector<File>> byRepo;
    for (const File& f : files) {
        if (f.type != "decision" || !f.repo || known.count(*f.repo + ":" + f.path)) continue;
        // The composed name is only the key, so two spellings of one repo share a group.
        byRepo[nfc(*f.repo)].push_back(f);
    }
    std::vector<ProjectGroup> out;
    for (auto& [repo, list] : byRepo) {
        std::stable_sort(list.begin(), list.end(), [](const File& a, const File& b) {
            const std::string da = nfc(a.date.value_or("")), db = nfc(b.date.value_or(""));
            // Dates are compared as text, the greatest first; a missing date counts as empty and
            // so goes last. Equal dates fall back to the path, also descending.
            if (da != db) return da > db;
            return nfc(a.path) > nfc(b.path);
        });
        // The title takes the repo's spelling from the first file after sorting. Items in braces
        // are evaluated left to right, so it is copied before the list is moved away.
        out.push_back({*list.front().repo, std::move(list)});
    }
    return out;
}

VelmorDecisionsPage::VelmorDecisionsPage(Deps services, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)) {
    setObjectName("page-decisions");
    // The column has to exist before refresh(), which inserts the body into it.
    m_column = sheetPageColumn(this);
    refresh();
}

void VelmorDecisionsPage::openRecord(const std::optional<std::string>& repo, const std::string& path) {
    // startSoon runs before the record opens, and either service may be left empty, in which case
    // it is skipped.
    if (m_s.startSoon) m_s.startSoon();
    if (m_s.open) m_s.open(repo, path);
}

// A decision with a record opens it on a click; one without folds its summary block in or out
// under the row.
QWidget* VelmorDecisionsPage::decisionRow(const Decision& d, QWidget* parent) {
    const Time now = m_s.clock ? m_s.clock() : std::chrono::system_clock::now();
    auto* row = new QWidget(parent);
    auto* column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* b = rowButton(36, QString::fromStdString("decision:" + d.key), row);
    auto* line = static_cast<QHBoxLayout*>(b->layout());
    const bool waits = isWaiting(d);
    auto* dot = new QWidget(b);
    dot->setFixedSize(7, 7);
    dot->setStyleSheet(QString("background:%1; border-radius:3px;").arg(waits ? "#F5A524" : "#4E4A43"));
    line->addWidget(dot);
    line->addWidget(
        elided(inkLabel(QString::fromStdString(d.name.value_or("Velmor has not named this one for you yet")),
                        appFont(), QColor(d.name ? "#ECE6DC" : "#A39D92"), InkLabel{.narrows = true}, b)),
        1);
    line->addWidget(inkLabel(QString::fromStdString(when(d, now)), systemFont(12),
                             QColor(waits ? "#F5A524" : "#A39D92"), false, b));
    const bool open = m_unfolded.count(d.key) > 0;
    // The arrow points down only for an unfolded decision without a record; one that opens a
    // document keeps the arrow to the right.
    line->addWidget(inkLabel(QString::fromStdString(!d.path && open ? "\u2304" : "\u203A"),
                             systemFont(12, QFont::DemiBold), VelmorInk::faint(), false, b));
    // The labels cover much of the button, so they let the mouse through for hover and clicks to
    // reach it. The dot is no QLabel and needs its own call.
    for (QLabel* l : b->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    dot->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The words sit in child labels and the button itself has no text, so a screen reader needs
    // this name.
    b->setAccessibleName(QString::fromStdString(d.name.value_or("Unnamed decision") + ", " + when(d, now)));
    column->addWidget(b);
    if (d.path) {
        // The lambda takes copies, because the decision belongs to a list that is gone once
        // refresh() returns.
        const std::optional<std::string> repo = d.repo;
        const std::string path = *d.path;
        connect(b, &QPushButton::clicked, this, [this, repo, path] { openRecord(repo, path); });
    } else {
        const std::string key = d.key;
        connect(b, &QPushButton::clicked, this, [this, key] {
            // erase() returns how many keys it removed: 0 means the row was folded, so the key is
            // added, and 1 means it was open and is now folded.
            if (!m_unfolded.erase(key)) m_unfolded.insert(key);
            refresh();
        });
        if (open) {
            auto* block = new VelmorDecisionForYou(d, false, row);
            // These margins add to the block's own padding of 4, so its text starts 14 in from the
            // row's edge.
            block->setContentsMargins(10, 0, 10, 10);
            column->addWidget(block);
        }
    }
    return row;
}

QWidget* VelmorDecisionsPage::fileRow(const File& f, QWidget* parent) {
    auto* b = rowButton(32, QString::fromStdString("projectDecision:" + f.key), parent);
    auto* line = static_cast<QHBoxLayout*>(b->layout());
    std::string title = f.title.value_or("");
    if (title.empty()) {
        // Without a title the file name serves, less its folder and last extension:
        // "notes/use-tabs.md" gives "use-tabs". A name whose only dot comes first, such as
        // ".draft", is kept whole.
        title = f.path.substr(f.path.rfind('/') == std::string::npos ? 0 : f.path.rfind('/') + 1);
        if (const auto dot = title.rfind('.'); dot != std::string::npos && dot > 0) title.resize(dot);
    }
    line->addWidget(elided(inkLabel(QString::fromStdString(title), systemFont(13), QColor("#ECE6DC"),
                                    InkLabel{.narrows = true}, b)),
                    1);
    std::string facts;
    for (const auto* part : {&f.statusWords, &f.date}) {
        if (!*part) continue;
        // The separator is added only once something stands before it, so a lone status or a lone
        // date has no stray dot.
        if (!facts.empty()) facts += " \u00b7 ";
        facts += **part;
    }
    line->addWidget(inkLabel(QString::fromStdString(facts), appFont(), VelmorInk::faint(), false, b));
    for (QLabel* l : b->findChildren<QLabel*>()) l->setAttribute(Qt::WA_TransparentForMouseEvents);
    const std::optional<std::string> repo = f.repo;
    const std::string path = f.path;
    connect(b, &QPushButton::clicked, this, [this, repo, path] { openRecord(repo, path); });
    return b;
}

void VelmorDecisionsPage::refresh() {
    // No service and no summary both give an empty record, which the page words differently from a
    // summary that holds no decisions.
    const std::optional<VelmorForYou> record = m_s.forYou ? m_s.forYou() : std::nullopt;
    // Out of sight now, deleted later: the button clicked may be one of the old body's.
    retireWidget(m_body);
    m_body = new QWidget(m_column->parentWidget());
    // Position 0 puts the body ahead of the stretch that ends the column.
    m_column->insertWidget(0, m_body);
    auto* column = new QVBoxLayout(m_body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    const std::vector<Decision> decisions = record ? record->decisions : std::vector<Decision>{};
    const auto waitingCount = std::count_if(decisions.begin(), decisions.end(), isWaiting);
    auto* head = new QHBoxLayout();
    head->setSpacing(10);
    head->addWidget(inkLabel("Decisions", systemFont(20, QFont::Bold), QColor("#F4EFE6"), false, m_body), 0,
                    Qt::AlignBaseline);
    head->addStretch(1);
    if (waitingCount > 0) {
        auto* count = inkLabel(QString::fromStdString(std::to_string(waitingCount) +
                                                      (waitingCount == 1 ? " waits on you" : " wait on you")),
                               appFont(), VelmorInk::amber(), false, m_body);
        count->setObjectName("decisionsWaiting");
        head->addWidget(count, 0, Qt::AlignBaseline);
    }
    column->addLayout(head);
    column->addSpacing(8);
    column->addWidget(
        inkLabel("A decision is a choice you made that changes later work. It is written down so it is "
                 "not argued again: what you chose, why, and a date to check it is still right.",
                 appFont(), QColor("#A39D92"), InkLabel{.wrap = true, .yields = true}, m_body));
    column->addSpacing(20);

    // The decisions listed above are passed in so that their own files are not shown a second
    // time.
    const auto projectGroups =
        record ? projectDecisions(record->files, decisions) : std::vector<ProjectGroup>{};
    const QString quiet = "color:" + VelmorInk::css(VelmorInk::faint()) + "; font-size:12px;";
    if (!record) {
        column->addWidget(
            inkLabel("Velmor has not read your folder yet. Your decisions appear after its first summary.",
                     systemFont(12), VelmorInk::faint(), InkLabel{.wrap = true, .yields = true}, m_body));
    } else if (decisions.empty() && projectGroups.empty()) {
        column->addWidget(
            inkLabel("Empty until you decide something: tell Velmor in the chat (\u201cI decided "
                     "to\u2026\u201d) and it keeps the decision here.",
                     systemFont(12), VelmorInk::faint(), InkLabel{.wrap = true, .yields = true}, m_body));
    }
    const QString groupStyle = "color:#ECE6DC; font-size:12.5px; font-weight:600;";
    // With no record both lists are empty, so neither loop adds anything and only the message
    // above remains.
    for (const Group& g : groups(decisions, m_s.listed)) {
        column->addWidget(inkLabel(QString::fromStdString(groupTitle(g.project, m_s.listed)),
                                   appFont(QFont::DemiBold), QColor("#ECE6DC"), false, m_body));
        column->addSpacing(6);
        for (std::size_t i = 0; i < g.decisions.size(); ++i) {
            if (i > 0) column->addSpacing(6);
            column->addWidget(decisionRow(g.decisions[i], m_body));
        }
        column->addSpacing(18);
    }
    for (const ProjectGroup& g : projectGroups) {
        auto* title = new QHBoxLayout();
        title->setSpacing(8);
        title->addWidget(inkLabel(QString::fromStdString(groupTitle(g.project, m_s.listed)),
                                  appFont(QFont::DemiBold), QColor("#ECE6DC"), false, m_body),
                         0, Qt::AlignBaseline);
        title->addWidget(inkLabel("in the project, read only", appFont(), VelmorInk::faint(), false, m_body),
                         0, Qt::AlignBaseline);
        title->addStretch(1);
        column->addLayout(title);
        column->addSpacing(6);
        // A list of up to kShownFiles is shown whole; one file more and the rest wait behind the
        // link, whose number counts all the files and not just the hidden ones.
        const bool all = m_openProjects.count(g.project) || g.files.size() <= kShownFiles;
        const std::size_t shown = all ? g.files.size() : kShownFiles;
        for (std::size_t i = 0; i < shown; ++i) column->addWidget(fileRow(g.files[i], m_body));
        if (!all) {
            // Copied for the lambda, as the group is a local of this call and the click comes
            // later.
            const std::string repo = g.project;
            auto* more = new VelmorInkLink(
                QString("All %1").arg(g.files.size()),
                [this, repo] {
                    m_openProjects.insert(repo);
                    refresh();
                },
                m_body);
            more->setObjectName(QString::fromStdString("allFiles:" + repo));
            column->addWidget(more, 0, Qt::AlignLeft);
        }
        column->addSpacing(18);
    }
    // Shown now rather than on the layout's next pass, so what a click unfolded is there at once.
    if (isVisible()) m_body->show();
}

}  // namespace velmor
