#pragma once
// Small pieces the Today page, the task page and the Today home share: a section title, a task's
// state chip, the faint icon button, and where a link clicked inside a page leads. Main thread.

#include <QColor>
#include <QString>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/summary/VelmorToday.h"
#include "Velmor/summary/VelmorTodayTarget.h"

class QPushButton;
class QWidget;

namespace velmor {

class VelmorSheetModel;

struct VelmorTodayPieces {
    static QWidget* section(const std::string& title, const std::optional<std::string>& detail,
                            QWidget* parent);
    static QWidget* stateChip(VelmorToday::Chip chip, QWidget* parent);
    static std::string chipWord(VelmorToday::Chip chip);
    static QColor chipColor(VelmorToday::Chip chip);
    // A plain button with a faint background; `symbol` is drawn from the ui kit's symbols.
    static QPushButton* iconButton(const QString& symbol, const QString& help, std::function<void()> action,
                                   QWidget* parent);
    static QString faintButtonStyle(int padX, int padY, double fontSize, int weight);
    // The task id of a link to a task's story page beside the Today page; none for other links.
    static std::optional<std::string> taskOfLink(const std::string& link);
    // Follows a link clicked inside a page's document from that page's file, on the Today page; a link
    // to a task's story page opens that task's page.
    static void follow(VelmorSheetModel* sheet, const VelmorTodayTarget& target, const QString& link);
    // Opens a word link of the Today page on Today: a task's story page, or the path as a summary
    // names it (from the data folder, a listed repo, "~" or an absolute place); a path it cannot
    // place opens to the sheet's problem line.
    static void openWordLink(VelmorSheetModel* sheet, const QString& path, const std::string& home);
};

}  // namespace velmor
