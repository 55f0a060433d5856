/*
 * Builds small Qt widgets and turns clicked links into calls on the sheet model. The functions are
 * static and keep no state between calls; a widget made here belongs to the parent passed in.
 * stateChip takes its word from chipWord and its colour from chipColor, so the two switches must
 * stay in step. follow and openWordLink both ask taskOfLink first, and hand the link on as a file
 * path when it names no task.
 */
#include "Velmor/todayview/VelmorTodayPieces.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheetview/SheetPageParts.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

// The trailing stretch takes the spare width, so title and detail stay together at the left on one
// baseline. Without a detail the row holds the title alone.
QWidget* VelmorTodayPieces::section(const std::string& title, const std::optional<std::string>& detail,
                                    QWidget* parent) {
    auto* w = new QWidget(parent);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 8);
    row->setSpacing(8);
    row->addWidget(
        inkLabel(QString::fromStdString(title), appFont(QFont::DemiBold), QColor("#ECE6DC"), false, w), 0,
        Qt::AlignBaseline);
    if (detail)
        row->addWidget(inkLabel(QString::fromStdString(*detail), appFont(), VelmorInk::faint(), false, w), 0,
                       Qt::AlignBaseline);
    row->addStretch(1);
    return w;
}

std::string VelmorTodayPieces::chipWord(VelmorToday::Chip chip) {
    using C = VelmorToday::Chip;
    // There is no default case, so a compiler that checks enum switches can point out a Chip value
    // added later. Unknown, and a value outside the enum, reach the return below.
    switch (chip) {
        case C::Running:
            return "running";
        case C::Test:
            return "built, waiting for your test";
        case C::Commit:
            return "waiting for your commit";
        case C::Word:
            return "waiting for your word";
        case C::Done:
            return "done";
        case C::Parked:
            return "parked";
        case C::Ready:
            return "ready";
        case C::Unknown:
            break;
    }
    return "state not set";
}

QColor VelmorTodayPieces::chipColor(VelmorToday::Chip chip) {
    using C = VelmorToday::Chip;
    // The three waiting states share one blue, and Parked and Unknown share the faint ink, so
    // within those groups the word alone tells the states apart.
    switch (chip) {
        case C::Running:
            return colorFromHex("#F5A524");
        case C::Test:
        case C::Commit:
        case C::Word:
            return colorFromHex("#60A5FA");
        case C::Done:
            return colorFromHex("#34D399");
        case C::Ready:
            return colorFromHex("#A39D92");
        case C::Parked:
        case C::Unknown:
            break;
    }
    return VelmorInk::faint();
}

QWidget* VelmorTodayPieces::stateChip(VelmorToday::Chip chip, QWidget* parent) {
    auto* w = new QWidget(parent);
    w->setObjectName("stateChip");
    // Fixed both ways, so a layout with room to spare does not stretch the chip beyond its dot and
    // word.
    w->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(w);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    // name() gives "#RRGGBB" without alpha. Dot and word both start from this string, so they
    // match even if the ink has some transparency.
    const QString color = chipColor(chip).name();
    auto* dot = new QLabel(w);
    dot->setFixedSize(6, 6);
    // A radius of half the 6 pixel side turns the square into a round dot.
    dot->setStyleSheet(QString("background:%1; border-radius:3px;").arg(color));
    row->addWidget(dot, 0, Qt::AlignVCenter);
    auto* word =
        inkLabel(QString::fromStdString(chipWord(chip)), appFont(QFont::DemiBold), QColor(color), false, w);
    word->setObjectName("chipWord");
    row->addWidget(word, 0, Qt::AlignVCenter);
    return w;
}

// The arguments come horizontal padding first, but a style sheet wants vertical first, hence padY
// before padX below. For example (8, 4, 11, 500) gives "padding:4px 8px" with an 11px font of
// weight 500.
QString VelmorTodayPieces::faintButtonStyle(int padX, int padY, double fontSize, int weight) {
    return QString(
               "QPushButton { color:#D6D0C5; font-size:%1px; font-weight:%2; "
               "background:rgba(255,255,255,0.07);"
               " border:none; border-radius:0; padding:%3px %4px; }"
               " QPushButton:disabled { color:#4E4A43; }")
        .arg(fontSize)
        .arg(weight)
        .arg(padY)
        .arg(padX);
}

QPushButton* VelmorTodayPieces::iconButton(const QString& symbol, const QString& help,
                                           std::function<void()> action, QWidget* parent) {
    auto* b = new QPushButton(parent);
    b->setFixedSize(24, 22);
    b->setCursor(Qt::PointingHandCursor);
    setPlainToolTip(b, help);
    // The button has an icon and no text, so this is the name a screen reader can speak.
    b->setAccessibleName(help);
    b->setIcon(QIcon(VelmorSymbols::pixmap(symbol, 11, colorFromHex("#D6D0C5"), 2.0)));
    b->setIconSize(QSize(11, 11));
    b->setStyleSheet(faintButtonStyle(0, 0, 11, 600));
    // The button is also the connection's context, so the stored action goes away with it. An
    // empty std::function is allowed and makes the click do nothing.
    QObject::connect(b, &QPushButton::clicked, b, [action = std::move(action)] {
        if (action) action();
    });
    return b;
}

std::optional<std::string> VelmorTodayPieces::taskOfLink(const std::string& link) {
    // Page files sit side by side in .summary: "task-ID.md", "./task-ID.md" or ".summary/task-ID.md".
    std::string name = link;
    // At most one lead is removed, because the loop stops at the first match. "./task-42.md"
    // becomes "task-42.md", while "./.summary/task-42.md" keeps its second lead and is refused
    // below.
    for (const char* lead : {"./", ".summary/", "/.summary/"}) {
        if (name.rfind(lead, 0) == 0) {
            name = name.substr(std::string(lead).size());
            break;
        }
    }
    // "task-" and ".md" take 8 characters together, so a name must be longer than that to hold an
    // id. This also keeps the subtraction in the substr below from wrapping around.
    if (name.rfind("task-", 0) != 0 || name.size() <= 8 || name.compare(name.size() - 3, 3, ".md") != 0) {
        return std::nullopt;
    }
    // For "task-42.md", 10 characters long, this takes 2 characters from position 5: "42". The id
    // still has to pass validTaskId before it is used.
    std::string id = name.substr(5, name.size() - 8);
    if (!VelmorTodayTarget::validTaskId(id)) return std::nullopt;
    return id;
}

void VelmorTodayPieces::follow(VelmorSheetModel* sheet, const VelmorTodayTarget& target,
                               const QString& link) {
    // A target without a path ends the call here, even when the link names a task. The path is the
    // base that other links are followed from.
    const std::optional<std::string> path = target.path();
    if (!sheet || !path) return;
    if (const auto task = taskOfLink(link.toStdString())) {
        sheet->showTask(*task);
        return;
    }
    sheet->follow(link.toStdString(), VelmorDocRef{std::nullopt, *path}, VelmorPage::Today);
}

void VelmorTodayPieces::openWordLink(VelmorSheetModel* sheet, const QString& path, const std::string& home) {
    if (!sheet) return;
    const std::string text = path.toStdString();
    // The task test comes first, so a task's file opens as its task page and not as a plain
    // document.
    if (const auto task = taskOfLink(text)) {
        sheet->showTask(*task);
        return;
    }
    // The summary names its files from the data folder, not from the page that shows them.
    sheet->open(sheet->resolving(text, home), std::nullopt, VelmorPage::Today);
}

}  // namespace velmor
