#pragma once
// The Ledger page: the user's work record month by month, newest first, one card per month that
// opens to the month's lines under their group titles and can open the month's file in the sheet.
// Which cards are open is view state: until the user opens or closes one, the newest is open.

#include <QWidget>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/libraryview/VelmorLibraryDeps.h"

class QVBoxLayout;

namespace velmor {

class VelmorLedgerPage : public QWidget {
    Q_OBJECT
public:
    using Month = VelmorForYou::LedgerMonth;
    using Row = VelmorForYou::LedgerRow;
    struct Group {
        std::string title;
        std::vector<Row> rows;
        bool operator==(const Group&) const = default;
    };

    explicit VelmorLedgerPage(VelmorLibraryDeps services, QWidget* parent = nullptr);

    // Newest first by the month key (compared as composed Unicode text); equal keys in file order.
    static std::vector<Month> ordered(std::vector<Month> months);
    // Groups in order of first appearance, rows in file order; rows without a group share one
    // untitled group.
    static std::vector<Group> groups(const std::vector<Row>& rows);
    static std::string detail(std::size_t months);
    // The text after the first " — " of the title, or the whole title; empty when absent.
    // `label` is the month's own label ("March 2026"): a title that only names the month again
    // ("March", "March 2026") shows nothing beside it.
    static std::string monthTitle(const std::optional<std::string>& title, const std::string& label = {});
    static std::string lineCount(std::size_t rows);
    // The open months: the stored set once the user touched a card, else only the newest.
    static std::set<std::string> effectiveOpen(const std::optional<std::set<std::string>>& open,
                                               const std::vector<Month>& ordered);

    void refresh();
    void toggle(const std::string& month);

private:
    VelmorLibraryDeps m_s;
    std::optional<std::set<std::string>> m_open;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_body = nullptr;
};

}  // namespace velmor
