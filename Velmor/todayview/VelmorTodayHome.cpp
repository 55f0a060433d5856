/*
 * Shows the Today landing page: a hero card with greeting, letter and main button, three count
 * tiles, and the day's events. refresh() rebuilds the replaceable widgets and ends in update(),
 * which compares fresh values with what is on screen and changes what differs; once the day has
 * turned, update() goes back to refresh(). Data is pulled from the objects in VelmorTodayDeps on
 * these calls and nothing here subscribes to them, so the owner has to call again after a change.
 * m_action, m_lead and m_rows remember what is shown.
 */
#include "Velmor/todayview/VelmorTodayHome.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QVBoxLayout>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/schedule/VelmorScheduler.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheetview/SheetPageParts.h"
#include "Velmor/summary/VelmorDay.h"
#include "Velmor/summary/VelmorLetter.h"
#include "Velmor/summary/VelmorStore.h"
#include "Velmor/summary/VelmorTodayModel.h"
#include "Velmor/todayview/VelmorRefreshControl.h"
#include "Velmor/todayview/VelmorShrinkingLine.h"
#include "Velmor/todayview/VelmorTodayHomeData.h"
#include "Velmor/todayview/VelmorTodayHomeModel.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorMainButton.h"
#include "Velmor/ui/VelmorRaised.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorStateMark.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

namespace {

constexpr std::size_t kHistoryRows = 8;

QString ink(const QColor& c) {
    return VelmorInk::css(c);
}

// Both branches give seconds since 1970, so the system clock can stand in when no clock function
// was handed over.
double nowOf(const VelmorTodayDeps& s) {
    return s.now ? s.now()
                 : std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The cast to the clock's own tick drops any finer fraction of the second.
VelmorToday::Time timeOf(double seconds) {
    return VelmorToday::Time(
        std::chrono::duration_cast<VelmorToday::Time::duration>(std::chrono::duration<double>(seconds)));
}

// A tile of the row under the hero card: its raised look drawn behind it.
class Tile : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The half pixel inset puts a one pixel outline on pixel centres, where antialiasing keeps it
    // sharp: a tile 100 wide is drawn from 0.5 to 99.5.
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        VelmorRaised::paint(p, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, std::nullopt, false);
    }
};

// An event without a state gets the faint colour. Working leaves the switch by break, so the final
// return also covers a value outside the enum.
QColor dotColor(const std::optional<VelmorAliveState>& state) {
    if (!state) return VelmorInk::faint();
    switch (*state) {
        case VelmorAliveState::Done:
            return VelmorInk::green();
        case VelmorAliveState::Failed:
            return VelmorInk::red();
        case VelmorAliveState::Needs:
            return VelmorInk::amber();
        case VelmorAliveState::Working:
            break;
    }
    return VelmorInk::working();
}

}  // namespace

// The first count above zero wins, in the order needs, board, working. With 0 needs, 2 waiting
// sessions and 5 working ones the button says "Answer your session"; with three zeros it offers
// the chat.
VelmorTodayHome::Hero VelmorTodayHome::hero(int needs, int boardNeeds, int working) {
    if (needs > 0) return {"See what needs you", VelmorPage::Needs};
    if (boardNeeds > 0) return {"Answer your session", VelmorPage::Sessions};
    if (working > 0) return {"See your sessions", VelmorPage::Sessions};
    return {"Talk to Velmor", VelmorPage::Chat};
}

// Singular for exactly one; zero takes the plural, "0 need you".
std::string VelmorTodayHome::needsLabel(int count) {
    return count == 1 ? "needs you" : "need you";
}

VelmorTodayHome::VelmorTodayHome(const VelmorTodayDeps& services, QWidget* parent)
    : QWidget(parent), m_s(services) {
    setObjectName("todayHome");
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(14);

    m_hero = new QWidget(this);
    m_hero->setObjectName("homeHero");
    auto* heroRow = new QHBoxLayout(m_hero);
    heroRow->setContentsMargins(22, 22, 22, 22);
    heroRow->setSpacing(16);
    m_heroLeft = new QVBoxLayout();
    m_heroLeft->setContentsMargins(0, 0, 0, 0);
    heroRow->addLayout(m_heroLeft, 1);
    heroRow->addSpacing(8);
    m_rightColumn = new QVBoxLayout();
    m_rightColumn->setSpacing(10);
    m_rightColumn->setContentsMargins(0, 0, 0, 0);
    heroRow->addLayout(m_rightColumn, 0);
    // The character is made once and belongs to the hero card, so refresh() leaves it running and
    // merely puts the write-again control above it.
    if (m_s.character) {
        if (QWidget* character = m_s.character(m_hero)) {
            character->setFixedSize(78, 78);
            character->setAccessibleName(QString());
            m_rightColumn->addWidget(character, 0, Qt::AlignRight);
        }
    }
    m_column->addWidget(m_hero);
    // buildLead() reads m_action for the button's title, so a hero has to be set before the first
    // refresh.
    m_action = hero(0, 0, 0);
    refresh(0);
}

// A session can still carry the Working status after it ended, hence the second test. Without a
// board the count is 0.
int VelmorTodayHome::working() const {
    int n = 0;
    if (!m_s.board) return 0;
    for (const auto& [id, s] : m_s.board->sessions()) {
        if (s.status == SessionStatus::Working && !s.ended) ++n;
    }
    return n;
}

// Joins the finished sessions of the home model with those of the board. The set counts a session
// known to both once: a and b from the one, b and c from the other make 3.
std::set<std::string> VelmorTodayHome::doneIds(double now) const {
    std::set<std::string> ids;
    if (m_s.home) {
        for (const auto& [id, r] : m_s.home->finishedToday(now)) ids.insert(id);
    }
    if (m_s.board) {
        for (const auto& [id, s] : m_s.board->sessions()) {
            // Failed sessions count as done too. One without an end time is left out, since its
            // day can't be told.
            if ((s.status == SessionStatus::Finished || s.status == SessionStatus::Failed) && s.endedAt &&
                VelmorTodayHomeData::sameDay(unixSeconds(*s.endedAt), now)) {
                ids.insert(id);
            }
        }
    }
    return ids;
}

// Finds the job with the earliest run still ahead and words it for the hero card; none without a
// scheduler or a coming run. On a tie the job listed first stays, because the comparison is
// strict.
std::optional<std::string> VelmorTodayHome::nextUp(double now) const {
    if (!m_s.scheduler) return std::nullopt;
    // Points into the scheduler's own list and is read after the loop, so that list must not
    // change in between.
    const VelmorScheduledJob* best = nullptr;
    double bestAt = 0;
    for (const auto& job : m_s.scheduler->jobs()) {
        // A reminder already ticked off is passed over; an unset done flag counts as not done.
        if (job.isReminder() && job.done.value_or(false)) continue;
        const auto at = m_s.scheduler->nextRun(job, now);
        if (!at || *at <= now) continue;
        if (!best || *at < bestAt) {
            best = &job;
            bestAt = *at;
        }
    }
    if (!best) return std::nullopt;
    return VelmorTodayHomeData::next(best->plainName(), bestAt, now);
}

// The chat is opened through talk, which does more than show a page; other heroes go straight to
// the sheet. A missing function or sheet makes the click do nothing.
void VelmorTodayHome::go(const Hero& hero) {
    if (hero.page == VelmorPage::Chat) {
        if (m_s.talk) m_s.talk();
        return;
    }
    if (m_s.sheet) m_s.sheet->show(hero.page);
}

// Replaces the lead, the write-again control and everything below the card, then lets update()
// fill in the values.
void VelmorTodayHome::refresh(int needs) {
    const double now = nowOf(m_s);
    // Has to be set before update() is called below: update() compares it with the current day and
    // would otherwise call refresh() again without end.
    m_builtAt = now;
    buildLead(lead(now));

    // The write-again control of the day page, above the character.
    retireWidget(m_refresh);
    m_refresh = nullptr;
    if (m_s.today) {
        m_refresh = new VelmorRefreshControl(m_s, VelmorTodayTarget::day(), m_s.today->day(),
                                             m_s.store ? m_s.store->summary() : std::nullopt, m_hero);
        m_rightColumn->insertWidget(0, m_refresh, 0, Qt::AlignRight);
    }

    // The history block and its rows are children of m_rest and go with it. Their pointers are
    // cleared here so that setHistory() builds new ones instead of writing to retired widgets.
    retireWidget(m_rest);
    m_history = nullptr;
    m_historyColumn = nullptr;
    m_rows.clear();
    m_rest = new QWidget(this);
    auto* rest = new QVBoxLayout(m_rest);
    rest->setContentsMargins(0, 0, 0, 0);
    rest->setSpacing(14);
    // tiles() uses m_rest as parent and fills m_tiles, which update() writes to, so it has to run
    // after the one and before the other.
    rest->addWidget(tiles());
    m_column->addWidget(m_rest);
    update(needs);
}

// The light path for changed numbers and events: widgets stay and receive new values.
void VelmorTodayHome::update(int needs) {
    const double now = nowOf(m_s);
    // Greeting, weekday and history belong to a day. A page built at 23:59 and updated at 00:01 is
    // therefore rebuilt as a whole.
    if (!m_rest || !VelmorTodayHomeData::sameDay(m_builtAt, now)) {
        refresh(needs);
        return;
    }
    // The left column is rebuilt only when its words differ, which spares the letter's text
    // selection. It has to come before setHero(), because buildLead() makes a new button and
    // setHero() writes to the current one.
    if (Lead words = lead(now); !(words == m_lead)) buildLead(words);
    setHero(hero(needs, m_s.board ? m_s.board->needsCount() : 0, working()));
    setTiles(needs, now);
    setHistory(events(now));
}

// Gathers the words of the left column as plain values, so update() can compare them with m_lead
// before touching a widget. The letter stays unset while the store has no for-you record.
VelmorTodayHome::Lead VelmorTodayHome::lead(double now) const {
    Lead words{.greeting = VelmorTodayHomeData::greeting(m_s.userName ? m_s.userName() : std::nullopt, now),
               .weekday = VelmorTodayHomeData::weekday(now),
               .letter = std::nullopt,
               .next = nextUp(now)};
    if (m_s.store && m_s.store->forYou()) {
        const auto& record = *m_s.store->forYou();
        const auto visible = m_s.store->visibleNeeds(timeOf(now));
        // The needs of the record that are not visible now: 5 in the record and 3 visible give 2.
        // The min keeps the unsigned subtraction from wrapping should more be visible than
        // recorded.
        const std::size_t putOff = record.needs.size() - std::min(record.needs.size(), visible.size());
        words.letter = VelmorLetter::sentence(visible, record.ringDecisions().size(), putOff);
    }
    return words;
}

// The hero's left column: the greeting and the date, the letter, the main button and what runs next.
void VelmorTodayHome::buildLead(const Lead& words) {
    // Kept for the comparison in update(); without it the column would be rebuilt on each call.
    m_lead = words;
    retireWidget(m_left);
    m_left = new QWidget(m_hero);
    auto* left = new QVBoxLayout(m_left);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(8);
    auto* greet = new QHBoxLayout();
    greet->setSpacing(10);
    QFont big = font();
    big.setPixelSize(24);
    big.setBold(true);
    // Narrow sheets shrink the greeting to 80% and only then cut it, never push the card past the
    // page's edge.
    auto* greeting =
        new VelmorShrinkingLine(QString::fromStdString(words.greeting), big, VelmorInk::title(), 0.8, m_left);
    greeting->setObjectName("greeting");
    greet->addWidget(greeting, 0, Qt::AlignBaseline);
    // Dim rather than faint: small words on the card's glow need 4.5:1.
    auto* weekday =
        inkLabel(QString::fromStdString(words.weekday), systemFont(12), VelmorInk::dim(), false, m_left);
    weekday->setObjectName("weekday");
    greet->addWidget(weekday, 0, Qt::AlignBaseline);
    greet->addStretch(1);
    left->addLayout(greet);
    if (words.letter) {
        auto* letter = inkLabel(QString::fromStdString(*words.letter), systemFont(14), VelmorInk::soft(),
                                InkLabel{.wrap = true, .yields = true}, m_left);
        letter->setObjectName("letter");
        letter->setTextInteractionFlags(Qt::TextSelectableByMouse);
        left->addWidget(letter);
    }
    left->addSpacing(6);
    auto* act = new QHBoxLayout();
    act->setSpacing(14);
    // The button follows m_action, which update() keeps.
    auto* main = new VelmorMainButton(
        QString::fromStdString(m_action.title), QString(), [this] { go(m_action); }, m_left);
    main->setObjectName("heroButton");
    // Belongs to m_left and is replaced along with it, so no one should hold on to it across a
    // rebuild.
    m_button = main;
    act->addWidget(main, 0, Qt::AlignVCenter);
    if (words.next) {
        auto* pair = new QHBoxLayout();
        pair->setSpacing(5);
        auto* clock = new QLabel(m_left);
        clock->setPixmap(VelmorSymbols::pixmap("clock.arrow.circlepath", 11, VelmorInk::faint(), 2.0));
        pair->addWidget(clock, 0, Qt::AlignVCenter);
        auto* nextLine = inkLabel(QString::fromStdString("Next: " + *words.next), systemFont(12),
                                  VelmorInk::soft(), false, m_left);
        nextLine->setObjectName("nextUp");
        // An explicit minimum above zero replaces the label's own size hint in the layout, so a
        // narrow card can squeeze the line. Zero would count as not set.
        nextLine->setMinimumWidth(1);
        pair->addWidget(nextLine, 0, Qt::AlignVCenter);
        act->addLayout(pair);
    }
    act->addStretch(1);
    left->addLayout(act);
    m_heroLeft->addWidget(m_left);
}

// Changes title and destination together: go() reads m_action at the click, so the button leads
// where its text says.
void VelmorTodayHome::setHero(const Hero& h) {
    if (h == m_action && m_button->text() == QString::fromStdString(h.title)) return;
    m_action = h;
    const QString title = QString::fromStdString(h.title);
    m_button->setText(title);
    setPlainToolTip(m_button, title);
}

// Builds the three tiles with empty labels and keeps their parts in m_tiles.
QWidget* VelmorTodayHome::tiles() {
    auto* row = new QWidget(m_rest);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The order is shared with the values in setTiles(), which are matched by index alone; change
    // both together.
    const std::pair<const char*, VelmorAliveState> specs[] = {{"tileWorking", VelmorAliveState::Working},
                                                              {"tileNeeds", VelmorAliveState::Needs},
                                                              {"tileDone", VelmorAliveState::Done}};
    for (std::size_t i = 0; i < std::size(specs); ++i) {
        auto* tile = new Tile(row);
        tile->setObjectName(specs[i].first);
        auto* t = new QHBoxLayout(tile);
        t->setContentsMargins(14, 11, 14, 11);
        t->setSpacing(12);
        t->addWidget(new VelmorStateMark(specs[i].second, 20, tile), 0, Qt::AlignVCenter);
        auto* texts = new QVBoxLayout();
        texts->setSpacing(0);
        // Filled by setTiles.
        auto* count = inkLabel(QString(), systemFont(20, QFont::Bold), VelmorInk::soft(), false, tile);
        count->setObjectName("count");
        texts->addWidget(count);
        auto* label = inkLabel(QString(), systemFont(12), VelmorInk::soft(), false, tile);
        label->setObjectName("label");
        texts->addWidget(label);
        t->addLayout(texts);
        t->addStretch(1);
        layout->addWidget(tile, 1);
        m_tiles[i] = {tile, count, label};
    }
    return row;
}

// Writes the three counts into the tiles. The needs argument counts only when there is no store.
void VelmorTodayHome::setTiles(int needs, double now) {
    const int boardNeeds = m_s.board ? m_s.board->needsCount() : 0;
    // The count the rail, the island and the character show: the store's, which counts the
    // summary's to-do list while no for-you record is loaded, so the tile never disagrees with them.
    const int storeNeeds = m_s.store ? m_s.store->needsCount() : needs;
    // Waiting sessions are added to the store's needs: 2 from the store and 1 from the board read
    // "3 need you".
    const int waiting = storeNeeds + boardNeeds;
    const std::pair<int, std::string> values[] = {{working(), "working"},
                                                  {waiting, needsLabel(waiting)},
                                                  {static_cast<int>(doneIds(now).size()), "done today"}};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        const auto& [n, words] = values[i];
        const TileParts& parts = m_tiles[i];
        const QString count = QString::number(n);
        // Unchanged tiles are left alone. A new tile has an empty count, which never equals a
        // number, so even a first 0 gets written.
        if (parts.count->text() == count && parts.label->text() == QString::fromStdString(words)) continue;
        parts.count->setText(count);
        setLabelColor(parts.count, n != 0 ? VelmorInk::title() : VelmorInk::soft());
        parts.label->setText(QString::fromStdString(words));
        parts.tile->setAccessibleName(QString::fromStdString(std::to_string(n) + " " + words));
    }
}

// Collects the sources of the history and leaves merging them to historyOf().
std::vector<VelmorHomeEvent> VelmorTodayHome::events(double now) const {
    std::map<std::string, std::string> names, lines;
    if (m_s.board) {
        for (const auto& [id, s] : m_s.board->sessions()) {
            names[id] = s.displayName();
            // The line under a session's id is its final line when it finished and its error line
            // when it failed; a session in another state gives just its name.
            if (s.status == SessionStatus::Finished && s.finalLine) lines[id] = *s.finalLine;
            if (s.status == SessionStatus::Failed && s.errorLine) lines[id] = *s.errorLine;
        }
    }
    std::vector<VelmorTodayWords::Point> dayLine;
    if (m_s.store && m_s.store->todayWords()) {
        const auto& words = *m_s.store->todayWords();
        const auto day = VelmorDay::read(words.writtenAt);
        // The day line is used only if it was written today, so yesterday's plan can't appear
        // under today's heading. An unreadable date leaves it out.
        if (day && words.dayLine && VelmorDay::between(*day, timeOf(now)) == 0) dayLine = *words.dayLine;
    }
    static const std::map<std::string, VelmorSessionRecord> none;
    return VelmorTodayHomeData::historyOf(
        m_s.home ? m_s.home->finishedToday(now) : none, names, lines,
        m_s.scheduler ? m_s.scheduler->jobs() : std::vector<VelmorScheduledJob>{}, dayLine, now, kHistoryRows,
        m_s.meetings ? m_s.meetings() : std::vector<VelmorHomeMeeting>{});
}

// Brings the rows in line with the events and reuses those that still fit: keys are made, rows
// without an event dropped, then missing rows added and put in order.
void VelmorTodayHome::setHistory(const std::vector<VelmorHomeEvent>& events) {
    // Without events the block goes, heading and all.
    if (events.empty()) {
        retireWidget(m_history);
        m_history = nullptr;
        m_historyColumn = nullptr;
        // The rows were children of the retired block, so their entries must not outlive it.
        m_rows.clear();
        return;
    }
    if (!m_history) {
        m_history = new QWidget(m_rest);
        m_history->setObjectName("homeHistory");
        m_historyColumn = new QVBoxLayout(m_history);
        m_historyColumn->setContentsMargins(0, 4, 0, 0);
        m_historyColumn->setSpacing(2);
        m_historyColumn->addWidget(inkLabel("Today, by time", systemFont(13, QFont::DemiBold),
                                            VelmorInk::title(), false, m_history));
        m_historyColumn->addSpacing(4);
        m_rest->layout()->addWidget(m_history);
    }
    // keys[i] belongs to events[i]; the loop further down relies on the two having the same length
    // and order.
    std::vector<std::string> keys;
    std::map<std::string, int> seen;
    for (const auto& e : events) {
        // A session is known by its id alone, so its row is refilled when its text or state
        // changes. Others go by identity(); among equal keys the second gets "\n1" added and the
        // third "\n2".
        std::string key = e.session.empty() ? e.identity() : "session\n" + e.session;
        // Two events alike in every word (two jobs of one name run at one minute) get a row each.
        if (const int n = seen[key]++; n > 0) key += "\n" + std::to_string(n);
        keys.push_back(std::move(key));
    }
    const std::set<std::string> wanted(keys.begin(), keys.end());
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (wanted.count(it->first)) {
            ++it;
            continue;
        }
        retireWidget(it->second.widget);
        // erase() makes the old iterator invalid; the one it returns carries the loop on.
        it = m_rows.erase(it);
    }
    // The heading and the space under it come first.
    constexpr int kHead = 2;
    bool moved = false;
    std::vector<QWidget*> order;
    // Goes from top to bottom, so the rows before i already stand right and an insertion only
    // pushes later ones down. With A and B at 2 and 3 and a new X in front, X goes to 2, A and B
    // slide to 3 and 4, and neither has to be moved itself.
    for (std::size_t i = 0; i < events.size(); ++i) {
        auto it = m_rows.find(keys[i]);
        if (it == m_rows.end()) it = m_rows.emplace(keys[i], makeRow()).first;
        Row& row = it->second;
        // A new row has nothing in shown, which differs from any event, so it is always filled
        // here.
        if (row.shown != events[i]) fillRow(row, events[i]);
        const int at = kHead + static_cast<int>(i);
        if (m_historyColumn->indexOf(row.widget) != at) {
            m_historyColumn->removeWidget(row.widget);
            m_historyColumn->insertWidget(at, row.widget);
            moved = true;
        }
        order.push_back(row.widget);
    }
    // Screen readers and the test report walk the children, not the layout: they follow it too.
    if (moved) {
        // raise() puts a widget last among its siblings, so raising them in event order leaves the
        // children in that order, behind the heading.
        for (QWidget* w : order) w->raise();
    }
}

// Makes an empty row of time, dot, text and tag; fillRow() gives it its content. The fixed widths
// of time and dot keep the texts of different rows aligned.
VelmorTodayHome::Row VelmorTodayHome::makeRow() {
    Row out;
    out.widget = new QWidget(m_history);
    out.widget->setObjectName("historyRow");
    out.widget->setFixedHeight(28);
    auto* r = new QHBoxLayout(out.widget);
    r->setContentsMargins(0, 0, 0, 0);
    r->setSpacing(12);
    QFont mono = appFont();
    mono.setFamily("monospace");
    out.time = inkLabel(QString(), mono, VelmorInk::faint(), false, out.widget);
    out.time->setFixedWidth(40);
    r->addWidget(out.time);
    out.dot = new QLabel(out.widget);
    out.dot->setTextFormat(Qt::PlainText);  // a coloured dot, no words
    out.dot->setFixedSize(6, 6);
    r->addWidget(out.dot, 0, Qt::AlignVCenter);
    out.text = inkLabel(QString(), appFont(), VelmorInk::text(), false, out.widget);
    out.text->setObjectName("eventText");
    out.text->setMinimumWidth(0);
    // Ignored takes the text's length out of the layout's sums: a long event is given the room
    // that is left instead of widening the page.
    out.text->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    r->addWidget(out.text, 1);
    r->addSpacing(8);
    out.chip = inkLabel(QString(), appFont(QFont::Medium), VelmorInk::soft(), false, out.widget);
    out.chip->setStyleSheet(
        QString("background:%1; border-radius:5px; padding:0 7px;").arg(ink(VelmorRaised::well())));
    out.chip->setObjectName("eventChip");
    out.chip->setFixedHeight(18);
    // The chip keeps the width of its word, so in a narrow row the event text gives way first.
    out.chip->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    r->addWidget(out.chip, 0, Qt::AlignVCenter);
    return out;
}

// Writes an event into a row, new or reused. The accessible name joins time, text and tag, so the
// row is read as one line.
void VelmorTodayHome::fillRow(Row& row, const VelmorHomeEvent& e) {
    const std::string time = VelmorTodayHomeData::hhmm(e.time);
    const std::string chip = VelmorHomeEvent::raw(e.tag);
    row.time->setText(QString::fromStdString(time));
    // The style sheet is set anew only for a first fill or a changed state, as Qt has to parse and
    // apply it again each time.
    if (!row.shown || row.shown->state != e.state)
        row.dot->setStyleSheet(QString("background:%1; border-radius:3px;").arg(ink(dotColor(e.state))));
    row.text->setText(QString::fromStdString(e.text));
    row.chip->setText(QString::fromStdString(chip));
    row.widget->setAccessibleName(QString::fromStdString(time + " " + e.text + " " + chip));
    // Comes last, because the dot's test above needs the event shown before.
    row.shown = e;
}

// Paints the card on this widget, behind m_hero, whose geometry is already in this widget's
// coordinates.
void VelmorTodayHome::paintEvent(QPaintEvent*) {
    if (!m_hero) return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(m_hero->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    VelmorRaised::paint(p, card, 20, std::nullopt, true);
    // The glow's centre lies near the top right corner: on a card 600 by 200 it is 528 from the
    // left and 24 from the top.
    QRadialGradient glow(card.left() + card.width() * 0.88, card.top() + card.height() * 0.12, 320);
    QColor blue = VelmorInk::glowBlue();
    blue.setAlphaF(0.32);
    glow.setColorAt(0, blue);
    // The outer stop is the same blue at zero alpha, so the glow fades without a change of hue.
    // Beyond the radius the gradient goes on with this stop and adds nothing.
    blue.setAlphaF(0);
    glow.setColorAt(1, blue);
    QPainterPath path;
    // Uses the same corner radius as the card, so the glow doesn't spill over its round corners.
    path.addRoundedRect(card, 20, 20);
    p.fillPath(path, glow);
}

}  // namespace velmor
