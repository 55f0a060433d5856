/*
 * Shows the ledger as a header with one card per month, and remembers which months are open. A
 * click on a card's header queues toggle, which changes the open set and calls refresh; refresh
 * then builds a new body from the current record and that set. The static helpers do the ordering,
 * grouping and wording from their arguments alone. Both toggle and refresh go through ordered and
 * effectiveOpen, so they agree on which month is open by default.
 */
#include "Velmor/libraryview/VelmorLedgerPage.h"

#include <QVBoxLayout>
#include <algorithm>

#include "Velmor/libraryview/VelmorLedgerMonthCard.h"
#include "Velmor/libraryview/VelmorLibraryHeader.h"
#include "Velmor/libraryview/VelmorMissingWords.h"
#include "Velmor/sheetview/SheetPageParts.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

namespace {

// Composed form in UTF-8: byte order is then the order of Unicode scalar values.
std::string composed(const std::string& text) {
    // An accented letter stored as one character or as letter plus accent gives the same bytes
    // after this, so such keys count as equal.
    return QString::fromStdString(text).normalized(QString::NormalizationForm_C).toStdString();
}

}  // namespace

std::vector<VelmorLedgerPage::Month> VelmorLedgerPage::ordered(std::vector<Month> months) {
    std::vector<std::pair<std::string, Month>> keyed;
    keyed.reserve(months.size());
    // Each key is composed once here instead of in every comparison. Reading m.month beside
    // std::move(m) works because the move itself happens inside emplace_back, after composed() has
    // returned.
    for (Month& m : months) keyed.emplace_back(composed(m.month), std::move(m));
    // Descending by key: "2026-02", "2026-03", "2026-01" become 03, 02, 01. The sort must be
    // stable to leave equal keys in file order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    months.clear();
    for (auto& k : keyed) months.push_back(std::move(k.second));
    return months;
}

std::vector<VelmorLedgerPage::Group> VelmorLedgerPage::groups(const std::vector<Row>& rows) {
    std::vector<Group> out;
    for (const Row& row : rows) {
        // A row with no group and a row whose group is an empty text share the key "". Rows
        // grouped A, none, A give two groups: A with the first and third row, then the untitled
        // one with the second.
        const std::string key = row.group.value_or("");
        auto it = std::find_if(out.begin(), out.end(), [&](const Group& g) { return g.title == key; });
        if (it == out.end()) {
            out.push_back({key, {row}});
        } else {
            it->rows.push_back(row);
        }
    }
    return out;
}

// Gives an empty text for 0, "1 month" for 1 and "3 months, newest first" for 3; a single month
// needs no word on order.
std::string VelmorLedgerPage::detail(std::size_t months) {
    if (months == 0) return {};
    return months == 1 ? "1 month" : std::to_string(months) + " months, newest first";
}

std::string VelmorLedgerPage::monthTitle(const std::optional<std::string>& title, const std::string& label) {
    if (!title) return {};
    static const std::string kDash = " \u2014 ";
    const auto at = title->find(kDash);
    // Both find and size() count bytes, so the dash is skipped whole although it takes several.
    // "March 2026 — Search" becomes "Search".
    std::string shown = at == std::string::npos ? *title : title->substr(at + kDash.size());
    // For the label "March 2026" the part before the first space is "March", so both texts are
    // dropped. A label without a space is compared whole, and an empty label drops nothing.
    if (!label.empty() && (shown == label || shown == label.substr(0, label.find(' ')))) return {};
    return shown;
}

std::string VelmorLedgerPage::lineCount(std::size_t rows) {
    return std::to_string(rows) + (rows == 1 ? " line" : " lines");
}

std::set<std::string> VelmorLedgerPage::effectiveOpen(const std::optional<std::set<std::string>>& open,
                                                      const std::vector<Month>& ordered) {
    // An empty set is not the same as none: once the user has closed the last open card, nothing
    // is open and the newest does not spring open again.
    if (open) return *open;
    if (ordered.empty()) return {};
    return {ordered.front().month};
}

VelmorLedgerPage::VelmorLedgerPage(VelmorLibraryDeps services, QWidget* parent)
    : QWidget(parent), m_s(std::move(services)) {
    setObjectName("page-ledger");
    m_column = sheetPageColumn(this, *m_s.model);
    refresh();
}

void VelmorLedgerPage::toggle(const std::string& month) {
    const VelmorForYou* forYou = m_s.forYou ? m_s.forYou() : nullptr;
    // Starts from what is on screen, not from m_open, which may be unset. With March newest and
    // nothing touched, toggling February leaves both open, while toggling March leaves none.
    std::set<std::string> open =
        effectiveOpen(m_open, ordered(forYou ? forYou->ledger : std::vector<Month>{}));
    // erase returns how many keys it removed; 0 means the month was closed, so it is added.
    if (!open.erase(month)) open.insert(month);
    m_open = std::move(open);
    refresh();
}

void VelmorLedgerPage::refresh() {
    // Called queued (never from inside one of the body's own handlers), so the old body goes now.
    retireWidget(m_body);
    m_body = new QWidget;
    m_body->setObjectName("ledgerBody");
    auto* col = new QVBoxLayout(m_body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    const VelmorForYou* forYou = m_s.forYou ? m_s.forYou() : nullptr;
    const std::vector<Month> months = ordered(forYou ? forYou->ledger : std::vector<Month>{});
    col->addWidget(new VelmorLibraryHeader(
        "Ledger", detail(months.size()),
        "Your work record by month: what shipped and what you reviewed. Ledger level only, no internals.",
        m_body));
    if (months.empty()) {
        col->addWidget(new VelmorMissingWords(
            "Velmor has not written your ledger here yet. It appears after Velmor's next summary.", m_body));
    }
    // Keys in the set that match no month in the record have no effect here, and they stay in
    // m_open.
    const std::set<std::string> open = effectiveOpen(m_open, months);
    auto* cards = new QVBoxLayout;
    cards->setSpacing(8);
    for (const Month& month : months) {
        VelmorLedgerMonthCard::Actions actions;
        // Queued: the toggle redraws the page, which deletes the card whose button was clicked.
        actions.toggle = [this, key = month.month] {
            // With the page as context object, a toggle still waiting in the queue is discarded if
            // the page is destroyed first.
            QMetaObject::invokeMethod(
                this, [this, key] { toggle(key); }, Qt::QueuedConnection);
        };
        // A month without a path leaves openMonth empty, and its card then has no button. The path
        // is copied, so a click does not depend on the record read here.
        if (month.path) {
            actions.openMonth = [open = m_s.open, path = *month.path] {
                if (open) open(VelmorDocRef{std::nullopt, path}, VelmorPage::Ledger);
            };
        }
        actions.follow = m_s.follow;
        cards->addWidget(
            new VelmorLedgerMonthCard(month, open.count(month.month) > 0, std::move(actions), m_body));
    }
    col->addLayout(cards);
    // Before the column's closing stretch.
    m_column->insertWidget(m_column->count() - 1, m_body);
}

}  // namespace velmor
