/*
 * Lays out the home view once and refills it from the current state. The constructor makes the
 * lasting parts: the sentence, the chooser, two empty blocks and the chips. refresh() then sets
 * the texts, visibility and badges and hands over to rebuildSessions(), which throws away the
 * contents of both blocks and makes them again. Signals from the board and the neighbours lead to
 * refresh(), and activate() runs it after asking for fresh data.
 */
#include "Velmor/island/IslandHomeView.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmor/island/CardWidgets.h"
#include "Velmor/island/IslandBoard.h"
#include "Velmor/island/IslandHomeModel.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandPageChip.h"
#include "Velmor/island/IslandPalette.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/IslandViewActive.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

namespace {
// One line, ending in "…" where the island's edge comes; the island's views are styled, so the
// colour is the label's own style sheet.
constexpr InkLabel kLine{.elide = Qt::ElideRight, .holdsColour = true};

// A filled 6 x 6 point circle: a row's status dot.
QLabel* dotLabel(const QColor& colour) {
    // Made without a parent; the layout it is added to gives it one.
    auto* dot = new QLabel();
    // The pixmap is sized in device pixels so the circle stays sharp: a ratio of 2 gives 12 x 12
    // pixels still drawn as 6 x 6 points. Without an application object the ratio falls back to 1.
    const qreal dpr = qGuiApp ? qGuiApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(6, 6) * dpr);
    pm.setDevicePixelRatio(dpr);
    // A new pixmap's contents are undefined, so the corners around the circle have to be cleared
    // first.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(colour);
    p.drawEllipse(QRectF(0, 0, 6, 6));
    // The painter must let go of the pixmap before the label takes it.
    p.end();
    dot->setPixmap(pm);
    dot->setFixedSize(6, 6);
    dot->setObjectName("statusDot");
    return dot;
}
}  // namespace

IslandHomeView::IslandHomeView(const IslandContext& context, QWidget* parent)
    : QWidget(parent), m_context(context) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(14, 8, 14, 4);
    m_layout->setSpacing(10);
    m_sentence =
        inkLabel(QString(), systemFont(15, QFont::Medium), QColor("#F4EFE6"),
                 InkLabel{.wrap = true, .yields = true, .holdsColour = true, .name = "homeSentence"}, this);
    // The chooser stands beside the sentence: the home view's height is the island's, not its own.
    auto* sentenceRow = new QHBoxLayout();
    sentenceRow->setSpacing(10);
    sentenceRow->addWidget(m_sentence, 1);
    m_layout->addLayout(sentenceRow);
    m_choose = CardWidgets::button("Choose Folder\u2026", IslandPalette::inkChosen(),
                                   IslandPalette::inkOnChosen(), true, this);
    m_choose->setObjectName("homeChooseFolder");
    m_choose->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(m_choose, &QPushButton::clicked, this, [this] { m_context.neighbours.deps().chooseFolder(); });
    sentenceRow->addWidget(m_choose, 0, Qt::AlignVCenter);
    // This block and the one for the problem start without a layout; rebuildSessions() gives them
    // one each time. The containers hold their places in the column while their contents come and
    // go.
    m_sessions = new QWidget(this);
    m_layout->addWidget(m_sessions);
    m_problem = new QWidget(this);
    m_layout->addWidget(m_problem);
    // Takes up the spare height, which keeps the chips at the bottom however many rows stand
    // above.
    m_layout->addStretch(1);

    auto* chipRow = new QHBoxLayout();
    // The negative margin starts the chips 7 points left of the text above, at 14 - 7 = 7 from the
    // view's edge.
    chipRow->setContentsMargins(-7, 0, 0, 0);
    chipRow->setSpacing(6);
    // The order matters beyond looks: refresh() sets badges by position, with "needs" at 1 and
    // "sessions" at 2. A chip put in front of them would move the badges to the wrong chips.
    const struct {
        const char* page;
        const char* title;
        const char* icon;
    } pages[] = {{"today", "Today", "sun.max"},        {"needs", "Needs you", "hand.raised"},
                 {"sessions", "Sessions", "terminal"}, {"decisions", "Decisions", "checkmark.seal"},
                 {"files", "Files", "doc.text"},       {"chat", "Chat", "bubble.left.and.bubble.right"}};
    for (const auto& [page, title, icon] : pages) {
        auto* chip = new IslandPageChip(page, title, icon, this);
        // Each handler holds its own copy of the page key, since the loop's variables are gone by
        // the time of a click.
        connect(chip, &QAbstractButton::clicked, this, [this, p = std::string(page)] {
            const IslandNeighbours::Deps& n = m_context.neighbours.deps();
            n.storeStartSoon();
            n.showPage(p);
            n.growSheet();
            if (p == "chat") {
                n.chatFocusRequest();
            }
        });
        chipRow->addWidget(chip);
        m_chips.push_back(chip);
    }
    chipRow->addStretch(1);
    m_layout->addLayout(chipRow);

    // The board changes with every hook event; the rows are made again only while the home view
    // is the island's active view (activate() brings them up to date when it becomes so).
    auto boardChanged = [this] {
        if (IslandViewActive::of(this)) refresh();
    };
    connect(&context.board, &IslandBoard::changed, this, boardChanged);
    connect(&context.board, &IslandBoard::cardsChanged, this, boardChanged);
    // Unlike the board's signals, these two refresh the view even when it is not the active one.
    connect(&context.neighbours, &IslandNeighbours::restingChanged, this, &IslandHomeView::refresh);
    connect(&context.neighbours, &IslandNeighbours::moodSourcesChanged, this, &IslandHomeView::refresh);
    // Has to follow the chip loop, because refresh() indexes m_chips.
    refresh();
}

QString IslandHomeView::sentenceText() const {
    return m_sentence->text();
}

void IslandHomeView::activate() {
    // Goes before refresh(), so anything it updates at once is already there to be read.
    m_context.neighbours.deps().homeRefresh();
    refresh();
}

void IslandHomeView::refresh() {
    const IslandNeighbours::Deps& n = m_context.neighbours.deps();
    // Each flag is read once and given to both sentence() and offersChooser(), so the text and the
    // button beside it cannot disagree within one refresh.
    const bool forYou = n.storeHasForYou();
    const bool top = n.folderHasTop();
    const bool demo = n.folderIsDemo();
    const bool tray = !n.trayMissing();
    m_sentence->setText(QString::fromStdString(
        IslandHomeModel::sentence(forYou, top, demo, n.storeHasSummary(), n.letterSentence(), tray)));
    m_choose->setVisible(IslandHomeModel::offersChooser(forYou, top, demo, tray));
    m_chips[1]->setBadge(n.storeNeedsCount());
    m_chips[2]->setBadge(m_context.board.needsCount());
    rebuildSessions();
}

void IslandHomeView::rebuildSessions() {
    // Read once for both blocks: a problem costs the sessions one row here and fills its own block
    // further down.
    const auto problem = m_context.neighbours.deps().setupProblem();

    // A row's button may be the one being clicked.
    retireLayoutItems(m_sessions->layout());
    // A widget holds only one layout, and Qt refuses a second while the first is in place, so the
    // old one goes before the new one is made. On the first run there is none, and deleting null
    // does nothing.
    delete m_sessions->layout();
    auto* column = new QVBoxLayout(m_sessions);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    // The count covers all the board's ordered sessions, while the rows come from the two newest
    // live ones, so it can include sessions that are not listed. With no setup problem, a
    // non-empty count leaves room for one row; with a problem as well, for none.
    const std::string deciding = IslandHomeModel::decidingCount(m_context.board.orderedSessions());
    const auto rows = IslandHomeModel::sessions(m_context.board.newestLiveSessions(2), problem.has_value(),
                                                !deciding.empty());
    // Empty rows alone do not mean that no session is open, as the limit may have been 0. That
    // happens only when there is a deciding line, so testing both keeps the empty text from
    // contradicting it.
    if (rows.empty() && deciding.empty()) {
        column->addWidget(inkLabel(
            QString::fromStdString(IslandHomeModel::emptySessions(m_context.board.heard())), systemFont(12),
            IslandPalette::inkFaint(), InkLabel{.holdsColour = true, .name = "homeNoSessions"}));
    }
    for (const IslandSessionRow& row : rows) {
        auto* line = new QWidget();
        auto* layout = new QHBoxLayout(line);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(6);
        layout->addWidget(dotLabel(QColor(IslandHomeModel::dotColour(row.status))), 0, Qt::AlignVCenter);
        // Session names and their last lines come from the sessions: plain labels, never markup.
        // One line each: a long line ends in "…" rather than at the island's edge.
        QLabel* text = nullptr;
        if (row.status == SessionStatus::Finished || row.status == SessionStatus::Failed) {
            // A finished row takes its final line and a failed one its error line; either may be
            // absent. The headline ends in ":" when a line follows and in "." when it stands
            // alone, so "Tests" becomes "Tests:" or "Tests.".
            const auto& tail = row.status == SessionStatus::Finished ? row.finalLine : row.errorLine;
            text = inkLabel(QString::fromStdString(row.headline) + (tail ? ":" : "."),
                            systemFont(12, QFont::Bold), QColor("#F4EFE6"), kLine);
            // Keeps the headline from growing past its own text, which leaves the spare width to
            // the line after it.
            text->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
            layout->addWidget(text);
            if (tail)
                layout->addWidget(
                    inkLabel(QString::fromStdString(*tail), systemFont(12), QColor("#B8B2A7"), kLine), 1);
        } else {
            text = inkLabel(QString::fromStdString(row.name), systemFont(12, QFont::Bold), QColor("#F4EFE6"),
                            kLine);
            layout->addWidget(text);
            layout->addWidget(inkLabel(QString::fromStdString(IslandHomeModel::statusWord(row.status)),
                                       systemFont(12), QColor("#A39D92"), kLine));
        }
        // Both branches give the name to the row's first label, so a row can be found by it
        // whatever its status.
        text->setObjectName("homeSessionRow");
        layout->addStretch(1);
        column->addWidget(line);
    }
    if (!deciding.empty())
        column->addWidget(inkLabel(QString::fromStdString(deciding), systemFont(12),
                                   IslandPalette::inkFaint(),
                                   InkLabel{.holdsColour = true, .name = "homeDecidingCount"}));

    // A row's button may be the one being clicked.
    retireLayoutItems(m_problem->layout());
    delete m_problem->layout();
    // A hidden widget takes no room in the column, so without a problem no gap is left above the
    // chips.
    m_problem->setVisible(problem.has_value());
    if (problem) {
        auto* row = new QHBoxLayout(m_problem);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        auto* dot = dotLabel(IslandPalette::inkAmber());
        auto* text =
            inkLabel(QString::fromStdString(problem->text), systemFont(12), QColor("#D6D0C5"), kLine);
        auto* fix =
            CardWidgets::button(QString::fromStdString(problem->shortText), IslandPalette::inkChosen(),
                                IslandPalette::inkOnChosen(), true, m_problem);
        // The action is copied into the handler because problem is a local that ends with this
        // function. An empty action makes the click do nothing.
        connect(fix, &QPushButton::clicked, this, [run = problem->run] {
            if (run) {
                run();
            }
        });
        row->addWidget(dot, 0, Qt::AlignVCenter);
        // The text takes the spare width and is the part that gets cut short, so the button keeps
        // its place at the row's end.
        row->addWidget(text, 1);
        row->addSpacing(6);
        row->addWidget(fix);
    }
}

}  // namespace velmor
