// The Today page, the task page and their pieces over a real store and Today model on a private
// folder, with a fake runner: what shows for which files, and what the controls say and allow.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <filesystem>
#include <fstream>
#include <memory>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/core/FakeClock.h"
#include "Velmor/docsview/VelmorDocumentView.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheetview/VelmorRail.h"
#include "Velmor/summary/VelmorStore.h"
#include "Velmor/summary/VelmorTodayModel.h"
#include "Velmor/todayview/VelmorRefreshControl.h"
#include "Velmor/todayview/VelmorScheduledFailNotice.h"
#include "Velmor/todayview/VelmorShrinkingLine.h"
#include "Velmor/todayview/VelmorTaskPage.h"
#include "Velmor/todayview/VelmorTodayEmpty.h"
#include "Velmor/todayview/VelmorTodayHome.h"
#include "Velmor/todayview/VelmorTodayHomeData.h"
#include "Velmor/todayview/VelmorTodayHomeModel.h"
#include "Velmor/todayview/VelmorTodayPage.h"
#include "Velmor/todayview/VelmorTodayPieces.h"
#include "Velmor/todayview/VelmorTodayRunnerNotice.h"
#include "Velmor/ui/VelmorInk.h"
#include "platform/watch/FakeFileWatch.h"
#include "tests/gui/WidgetChurn.h"
#include "tests/gui/WordsContrast.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using Time = std::chrono::system_clock::time_point;

// The page, the home and its records take time as a double of epoch seconds, while the store and
// the model take a time_point. Converting the fixture's one `now` here keeps both sides on the
// same moment.
double seconds(Time t) {
    return std::chrono::duration<double>(t.time_since_epoch()).count();
}

// UTC to the whole second, the form of written_at and of event times: 2026-12-16T09:00:00Z. That
// is 20 characters and a terminator, well within the buffer.
std::string isoUtc(Time t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::gmtime_r(&s, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

// The first line of a day or task page. Unlike isoUtc it is in local time and stops at the minute:
// noon gives "<!-- written 12:00 2026-12-16 -->", 33 characters and a terminator in a buffer of
// 40.
std::string headOf(Time t) {
    const std::time_t s = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    ::localtime_r(&s, &tm);
    char buf[40];
    std::strftime(buf, sizeof buf, "<!-- written %H:%M %Y-%m-%d -->", &tm);
    return buf;
}

// A private folder with a store, a Today model and a sheet model over it. The callbacks capture
// `this` and read the fields when called, so a test can change `now`, `ready`, `installed`, `demo`
// or `helper` at any time, but the fixture must not move. Member order matters: the paths build on
// one another, and the store is declared before the model that keeps a raw pointer to it, so it is
// destroyed after it.
struct Fixture {
    QTemporaryDir tmp;
    // Canonical, so that a symlink in the temporary path cannot make two spellings of one file.
    // The folder already exists here, which canonical() requires.
    std::string top = fs::canonical(tmp.path().toStdString()).string();
    std::string data = top + "/data";
    std::string folder = data + "/.summary";
    FakeClock clock;
    // Midday, so "today" and "yesterday" are clear in any zone.
    Time now = [] {
        // Local noon on 16 December 2026; tm counts months from 0 and years from 1900. With
        // tm_isdst at -1 mktime works out daylight saving itself. Noon leaves twelve hours on
        // either side, so a step of 24 hours lands on the neighbouring date even if the clocks
        // change by an hour.
        std::tm tm{};
        tm.tm_year = 2026 - 1900;
        tm.tm_mon = 11;
        tm.tm_mday = 16;
        tm.tm_hour = 12;
        tm.tm_isdst = -1;
        return std::chrono::system_clock::from_time_t(std::mktime(&tm));
    }();
    // The argument list of each run the model asked for, in order. Nothing is executed.
    std::vector<std::vector<std::string>> runs;
    bool ready = true;
    std::unique_ptr<VelmorStore> store;
    std::unique_ptr<VelmorTodayModel> model;
    std::unique_ptr<VelmorSheetModel> sheet;
    // Read by the page's widgets together with `helper`, while `ready` above is read by the model.
    // They are independent, so a test has to set the ones its widget looks at.
    bool installed = true;
    bool demo = false;
    VelmorHelperState helper{VelmorHelperState::Kind::Ready, {}};

    // Wires the store first, then the model over it, then the sheet. No file is read for a test's
    // sake yet: tests write their files after this and then call load().
    Fixture() {
        fs::create_directories(folder);
        VelmorStore::Deps s;
        s.top = [this] { return std::optional<std::string>(top); };
        s.data = [this] { return std::optional<std::string>(data); };
        s.makeWatch = [] { return std::make_unique<FakeFileWatch>(); };
        s.clock = &clock;
        s.wallNow = [this] { return now; };
        store = std::make_unique<VelmorStore>(std::move(s));
        VelmorTodayModel::Deps m;
        m.store = store.get();
        m.clock = &clock;
        m.wallNow = [this] { return now; };
        m.root = [this] { return store->velmorRoot(); };
        // Notes the arguments and reports the run as started, but calls neither callback. A run
        // begun here therefore stays in progress to the end of the test, which the tests of the
        // "is writing" texts rely on.
        m.run = [this](const auto& args, auto, RunnerLineCallback, RunnerDoneCallback, auto) {
            runs.push_back(args);
            return true;
        };
        m.route = [] { return VelmorRoute::ClaudeLogin; };
        m.runnerReady = [this] { return ready; };
        model = std::make_unique<VelmorTodayModel>(std::move(m));
        VelmorSheetModel::Deps ss;
        ss.roots.dataRoot = [this]() -> std::optional<std::string> { return data; };
        sheet = std::make_unique<VelmorSheetModel>(std::move(ss));
    }
    // Replaces a file in .summary. The stream is a temporary, so the text is flushed and the file
    // closed when the statement ends, before anything reads it. Nothing is reloaded: call this
    // before load(), or load the page in question afterwards.
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder + "/" + name) << text;
    }
    // A board and the home's records over `log`, on this fixture's clock, as the shell gives them.
    struct Sources {
        VelmorBoard board;
        VelmorTodayHomeModel records;
    };
    std::unique_ptr<Sources> sources(const std::string& log) {
        // The board saves to board.jsonl, apart from the `log` the records read. A test that wants
        // a turn in the history hands it to the records itself, and a change on the board cannot
        // slip one in.
        VelmorBoard::Deps deps;
        deps.clock = [this] { return now; };
        deps.sessionLogPath = top + "/board.jsonl";
        // Braces build both members in place from the temporaries, so neither type has to be
        // movable, as it would be with make_unique.
        return std::unique_ptr<Sources>(new Sources{
            VelmorBoard(std::move(deps)), VelmorTodayHomeModel(log, [this] { return seconds(now); })});
    }
    // Reads what the test has written so far. The store goes first because the model takes its
    // root folder from it.
    void load() {
        store->start();
        store->reload();
        model->appear();
    }
    // The least a page needs. Board, home records, meetings and the actions are left empty; a test
    // fills those it wants in its own copy. The pointers are not owned and the lambdas refer to
    // the fixture, so declare the fixture before the page.
    VelmorTodayDeps services() {
        VelmorTodayDeps s;
        s.store = store.get();
        s.today = model.get();
        s.sheet = sheet.get();
        s.now = [this] { return seconds(now); };
        s.route = [] { return VelmorRoute::ClaudeLogin; };
        s.runnerInstalled = [this] { return installed; };
        s.helperState = [this] { return helper; };
        s.isDemo = [this] { return demo; };
        return s;
    }
    // `rest` is spliced in raw before the closing brace, so it must be empty or begin with a
    // comma: passing ,"right_now":"Baking" gives
    // {"written_at":"2026-12-16T12:00:00Z","right_now":"Baking"}.
    std::string wordsWritten(Time t, const std::string& rest = "") {
        return R"({"written_at":")" + isoUtc(t) + R"(")" + rest + "}";
    }
};

QStringList shownTexts(QWidget* w) {
    QStringList out;
    for (QLabel* l : w->findChildren<QLabel*>()) {
        // isVisibleTo asks whether the label would show if `w` did. That lets tests read a page
        // they never put on the screen, while labels that were hidden on purpose stay out.
        if (l->isVisibleTo(w) && !l->text().isEmpty()) out << l->text();
    }
    return out;
}

// Counts by object name and, like shownTexts, works on a page that has not been shown.
int count(QWidget* w, const char* name) {
    int n = 0;
    for (QWidget* c : w->findChildren<QWidget*>(name)) n += c->isVisibleTo(w) ? 1 : 0;
    return n;
}

TEST(TodayPageGuiTest, TheStoryComesFromTodaysWordsElseTheDayPageElseAnEmptyNotice) {
    struct Case {
        const char* name;
        // 0 is today and 1 is the same hour yesterday, as the age is taken in steps of 24 hours
        // from noon.
        int wordsDaysAgo;  // -1: no today.json
        bool dayPage;
        const char* notice;  // none: no empty notice
        bool document;
    } cases[] = {
        {"stale words hide the day page", 1, true, "Today's page is from an earlier day.", false},
        {"no words, a day page", -1, true, nullptr, true},
        {"nothing written yet", -1, false, "Velmor writes this page after its first run of the day.", false},
        {"words of today", 0, true, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        if (c.wordsDaysAgo >= 0) {
            f.write("today.json", f.wordsWritten(f.now - std::chrono::hours(24 * c.wordsDaysAgo),
                                                 R"(,"right_now":"Baking")"));
        }
        // The day page is dated today in each case that has one. In the stale case the "earlier
        // day" notice can thus come from the words alone, although a fresh page lies beside them.
        if (c.dayPage) f.write("today.md", headOf(f.now) + "\n# Day\n\nSome words.\n");
        f.load();
        VelmorTodayPage page(f.services());
        page.resize(700, 560);
        page.refresh();
        const QStringList texts = shownTexts(&page);
        // Where no notice is expected, "-" is looked up instead and must be absent, so one
        // comparison serves both kinds of case.
        EXPECT_EQ(texts.contains(QString(c.notice ? c.notice : "-")), c.notice != nullptr)
            << texts.join("|").toStdString();
        // The document widget exists just where the day page tells the story; with words of today
        // the same file is there and is not used.
        auto* doc = page.findChild<VelmorDocumentView*>("dayPage");
        EXPECT_EQ(doc != nullptr, c.document);
        if (doc) {
            EXPECT_EQ(doc->maximumWidth(), 760);
        }
        // Yesterday's words carry "Baking" too, so this also checks that a stale story is not
        // shown under the notice.
        EXPECT_EQ(texts.contains("Baking"), c.wordsDaysAgo == 0);
    }
}

TEST(TodayPageGuiTest, StoryKeepsFiveUnquietBulletsAndRightNowOnlyWhileNothingWaits) {
    for (bool waiting : {false, true}) {
        SCOPED_TRACE(waiting ? "a need waits" : "nothing waits");
        Fixture f;
        std::string bullets = R"(,"right_now":"Baking bread","bullets":[)";
        // Seven bullets, of which the second (a count of lines kept) and the fourth (a source that
        // is off) are quiet. Leaving those two out gives 1, 3, 5, 6 and 7, the five expected
        // below.
        for (int i = 1; i <= 7; ++i) {
            const std::string text = i == 2   ? "3 lines kept."
                                     : i == 4 ? "Calendar is off"
                                              : "Bullet " + std::to_string(i);
            bullets += std::string(i > 1 ? "," : "") + R"({"state":"open","text":")" + text + R"("})";
        }
        bullets += R"(],"in_flight":[)";
        // Six things in flight, of which four get a row.
        for (int i = 1; i <= 6; ++i) {
            bullets += std::string(i > 1 ? "," : "") + R"({"name":"Flight )" + std::to_string(i) +
                       R"(","whose":"Ana"})";
        }
        bullets += "]";
        f.write("today.json", f.wordsWritten(f.now, bullets));
        if (waiting) {
            // One need in the for-you record is enough to take the "right now" line away; the
            // bullets and flights are expected unchanged in both rounds.
            f.write("for-you.json",
                    R"({"version":1,"needs":[{"key":"n1","for_you":{"headline":"Read it"}}]})");
        }
        f.load();
        VelmorTodayPage page(f.services());
        page.refresh();
        const QStringList texts = shownTexts(&page);
        EXPECT_EQ(texts.contains("Baking bread"), !waiting);
        QStringList shown;
        for (QLabel* l : page.findChildren<QLabel*>("bullet")) shown << l->text();
        EXPECT_EQ(shown, (QStringList{"Bullet 1", "Bullet 3", "Bullet 5", "Bullet 6", "Bullet 7"}));
        EXPECT_EQ(count(&page, "flight"), 4);
        // "whose" without "next" is never shown.
        EXPECT_EQ(count(&page, "flightNext"), 0);
    }
}

TEST(TodayPageGuiTest, BulletMarksFollowTheirState) {
    struct Case {
        const char* state;
        const char* mark;
        const char* color;
        double size;
    } cases[] = {{"done", "\u2713", "#34D399", 12.5},
                 {"next", "\u2192", "#60A5FA", 12.5},
                 {"open", "\u25CF", "#F5A524", 9},
                 {"blocked", "\u25CF", "#F5A524", 12.5}};
    // mark() is static, so no page or store is needed. "open" and "blocked" share glyph and colour
    // and differ in size alone, which is why size is compared as well.
    for (const Case& c : cases) {
        const auto m = VelmorTodayPage::mark(c.state);
        EXPECT_EQ(m.text, QString::fromUtf8(c.mark)) << c.state;
        EXPECT_EQ(m.color, c.color) << c.state;
        EXPECT_EQ(m.size, c.size) << c.state;
    }
}

// Each rebuild of the home puts a new lower block into it: one child added per rebuild.
struct RebuildCount : QObject {
    int count = 0;
    // ChildAdded reaches the filter for direct children of the watched widget, so pieces added
    // deeper in the new block do not count. Returning false lets the event go on to the widget.
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::ChildAdded) ++count;
        return false;
    }
};

TEST(TodayPageGuiTest, SavedRecordsRebuildTheHomeOnlyWhileThePageShows) {
    Fixture f;
    f.load();
    VelmorTodayPage page(f.services());
    page.resize(700, 560);
    RebuildCount rebuilds;
    // Installed before the page is first shown or refreshed, so the count starts from zero builds.
    page.home()->installEventFilter(&rebuilds);
    // Under load each saved record comes in its own turn of the event loop.
    auto records = [&page](int n) {
        // Two calls before the loop runs again, then a drain: a request that is not merged with
        // the one before it would count twice.
        for (int i = 0; i < n; ++i) {
            page.refreshSoon();
            page.refreshSoon();
            test::drainEvents();
        }
    };
    records(50);
    EXPECT_EQ(rebuilds.count, 0) << "a hidden page rebuilt for saved records";
    page.show();
    // The fifty records that came while hidden cost one build in all, made when the page shows.
    VELMOR_WAIT_EQ(rebuilds.count, 1, 5000) << "showing the page builds it again";
    // Another drain, so that a second build still waiting in the queue would be caught by the
    // check after it.
    test::drainEvents();
    EXPECT_EQ(rebuilds.count, 1);
    records(3);
    // One build from showing and one for each of the three records, although six calls were made.
    EXPECT_EQ(rebuilds.count, 4) << "a shown page follows every record, two calls in a turn once";
    page.hide();
    records(50);
    EXPECT_EQ(rebuilds.count, 4);
}

// The history's rows from the top: each row's widget and what it says.
std::vector<std::pair<QWidget*, std::string>> historyRows(QWidget* home) {
    std::vector<std::pair<QWidget*, std::string>> out;
    auto* box = home->findChild<QWidget*>("homeHistory");
    // A home with nothing to list has no history box at all, as after the change of day, so that
    // reads as no rows.
    if (!box) return out;
    for (int i = 0; i < box->layout()->count(); ++i) {
        // widget() is null for spacers and nested layouts, and the box holds more than rows, such
        // as a heading, so rows are told by their object name.
        QWidget* w = box->layout()->itemAt(i)->widget();
        if (w && w->objectName() == "historyRow") out.emplace_back(w, w->accessibleName().toStdString());
    }
    // A screen reader walks the rows as children: in the order they are drawn.
    std::vector<QWidget*> drawn, walked;
    for (const auto& [w, words] : out) drawn.push_back(w);
    // findChildren returns direct children in their order in the parent. A row moved in the layout
    // alone would keep its old place here and be read out in the wrong order. The check runs on
    // each call, so tests that merely read the rows make it too.
    for (QWidget* w : box->findChildren<QWidget*>("historyRow", Qt::FindDirectChildrenOnly))
        walked.push_back(w);
    EXPECT_EQ(walked, drawn) << "the rows' children order is not the order they show in";
    return out;
}

// A finished turn as the board writes it to the session log.
std::string turnLine(const std::string& session, const std::string& title, double end) {
    // One JSON object and a newline, as a line of the log. Session and title go in unescaped, so
    // they must hold no quotes or backslashes.
    return R"({"session":")" + session + R"(","state":"finished","end":)" + std::to_string(end) +
           R"(,"title":")" + title + "\"}\n";
}

// The tile and its "count" label must both exist: neither lookup is checked for null.
QString tileCount(QWidget* home, const char* tile) {
    return home->findChild<QWidget*>(tile)->findChild<QLabel*>("count")->text();
}

// Under a burst of hook events every saved record and board change reaches a showing page: the
// home sets the rows and counts that changed and builds nothing else, and it looks as the same
// home built afresh does.
TEST(TodayPageGuiTest, SavedRecordsChangeOnlyTheirRowsOfAShowingHome) {
    Fixture f;
    const double now = seconds(f.now);
    const std::string log = f.top + "/terminal-sessions.jsonl";
    // At noon these turns ended at 08:00, 09:00, 10:00 and 11:00. The stream closes with the
    // statement, so the file is complete before sources() opens it.
    std::ofstream(log) << turnLine("s1", "First", now - 4 * 3600) << turnLine("s2", "Second", now - 3 * 3600)
                       << turnLine("s3", "Third", now - 2 * 3600) << turnLine("s4", "Fourth", now - 3600);
    f.load();
    auto sources = f.sources(log);
    VelmorBoard& board = sources->board;
    VelmorTodayHomeModel& records = sources->records;
    VelmorTodayDeps s = f.services();
    s.board = &board;
    s.home = &records;
    // On the sheet's ground, so that the pictures read as the app shows them.
    QWidget sheet;
    QPalette ground = sheet.palette();
    ground.setColor(QPalette::Window, VelmorInk::panel());
    sheet.setPalette(ground);
    sheet.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&sheet);
    auto* made = new VelmorTodayPage(std::move(s), &sheet);
    column->addWidget(made);
    VelmorTodayPage& page = *made;
    // As the shell wires them.
    QObject::connect(&records, &VelmorTodayHomeModel::recordsChanged, &page, &VelmorTodayPage::updateSoon);
    QObject::connect(&board, &VelmorBoard::sessionsChanged, &page, &VelmorTodayPage::updateSoon);
    QObject::connect(&board, &VelmorBoard::approvalChanged, &page, &VelmorTodayPage::updateSoon);
    sheet.resize(700, 640);
    sheet.show();
    VelmorTodayHome* home = page.home();
    VELMOR_WAIT_EQ(historyRows(home).size(), 4u, 5000);
    test::drainEvents();
    // Newest first: Fourth, Third, Second, First. Index 2 is therefore session s2, whose row is
    // followed through the test.
    const auto first = historyRows(home);
    QWidget* rowOf2 = first[2].first;
    ASSERT_EQ(first[2].second, VelmorTodayHomeData::hhmm(now - 3 * 3600) + " Second finished Claude Code");
    EXPECT_EQ(tileCount(home, "tileDone"), "4");

    // One watcher for each level that could be built again. They are installed after the first
    // build has settled, so that build is not counted.
    test::WidgetChurn rows, tiles, lower, hero;
    home->findChild<QWidget*>("homeHistory")->installEventFilter(&rows);
    home->findChild<QWidget*>("tileDone")->parentWidget()->installEventFilter(&tiles);
    home->installEventFilter(&lower);
    home->findChild<QWidget*>("homeHero")->installEventFilter(&hero);
    // The counts run on from the last reset, so each call also covers the steps before it. A step
    // that is meant to add a row has to zero `rows` afterwards.
    auto untouched = [&](const char* what) {
        EXPECT_EQ(rows.changes(), 0) << what << ": history rows made or taken";
        EXPECT_EQ(tiles.changes(), 0) << what << ": tiles made again";
        EXPECT_EQ(lower.changes(), 0) << what << ": the home built again";
        EXPECT_EQ(hero.changes(), 0) << what << ": the hero built again";
    };

    // Twenty turns of one session, each saved in its own turn of the event loop.
    double end = now - 1800;
    for (int i = 0; i < 20; ++i) {
        // One minute apart from 11:30, so the twentieth turn ends at 11:49, later than any other
        // session's. `end` is kept for the row's expected time.
        end = now - 1800 + i * 60;
        records.add(turnLine("s2", "Second, turn " + std::to_string(i), end));
        test::drainEvents();
    }
    auto shown = historyRows(home);
    ASSERT_EQ(shown.size(), 4u);
    EXPECT_EQ(shown[0].first, rowOf2) << "the session's row moved up, not made anew";
    EXPECT_EQ(shown[0].second, VelmorTodayHomeData::hhmm(end) + " Second, turn 19 finished Claude Code");
    // The other three keep both widget and words. The index skips 2, the row that moved up: shown
    // 1, 2 and 3 are the old 0, 1 and 3.
    for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(shown[i], first[i - 1 + (i > 2)]) << i;
    // The tile counts sessions, so twenty more turns of one of them leave it at 4.
    EXPECT_EQ(tileCount(home, "tileDone"), "4");
    untouched("one session's turns");

    // A turn of a session not shown yet: its row comes on top, the others stay as they were.
    records.add(turnLine("s5", "Fifth", now - 60));
    test::drainEvents();
    shown = historyRows(home);
    ASSERT_EQ(shown.size(), 5u);
    EXPECT_EQ(shown[0].second, VelmorTodayHomeData::hhmm(now - 60) + " Fifth finished Claude Code");
    EXPECT_EQ(shown[1].first, rowOf2);
    // Four rows were kept and one was made; a rebuilt list would show removals as well.
    EXPECT_EQ(rows.added, 1);
    EXPECT_EQ(rows.removed, 0);
    EXPECT_EQ(tileCount(home, "tileDone"), "5");
    // The new row was expected, so it is taken off the count before untouched() is used again.
    rows.added = 0;

    // A session working on the board: the main button and the working tile change in place.
    BoardSession working = BoardSession::make("w1", "/work/proj", f.now);
    working.status = SessionStatus::Working;
    board.put(working);
    test::drainEvents();
    EXPECT_EQ(home->findChild<QAbstractButton*>("heroButton")->text(), "See your sessions");
    EXPECT_EQ(tileCount(home, "tileWorking"), "1");
    untouched("a session working");

    // The home set in place looks as the home built afresh.
    const QImage inPlace = sheet.grab().toImage();
    page.refresh();
    test::drainEvents();
    const QImage fresh = sheet.grab().toImage();
    const QString screens = QString(VELMOR_BIN_DIR) + "/../tests/screens";
    QDir().mkpath(screens);
    // Saved before they are compared, so that the two pictures are on disk when the comparison
    // fails.
    inPlace.save(screens + "/today-home-in-place.png");
    fresh.save(screens + "/today-home-afresh.png");
    EXPECT_EQ(inPlace, fresh) << "see today-home-in-place.png and today-home-afresh.png";
    // Shows that the watcher does notice a build, without which the zeros above would prove
    // nothing.
    EXPECT_GT(lower.added, 0) << "a whole build was not seen";

    // Hidden, the page waits; shown again it has the newest state.
    page.hide();
    rows.added = rows.removed = 0;
    // Ends at 11:59:30, after Fifth at 11:59:00, so it belongs on top; while hidden the page must
    // still show Fifth there.
    records.add(turnLine("s1", "First again", now - 30));
    test::drainEvents();
    EXPECT_EQ(historyRows(home)[0].second,
              VelmorTodayHomeData::hhmm(now - 60) + " Fifth finished Claude Code");
    page.show();
    VELMOR_WAIT_EQ(historyRows(home)[0].second,
                   VelmorTodayHomeData::hhmm(now - 30) + " First again finished Claude Code", 5000);

    // On a new day the home is built afresh: yesterday's turns and their heading go.
    f.now += std::chrono::hours(24);
    // Moving the clock tells the page nothing. It takes a change on the board to make it look at
    // the date.
    board.put(BoardSession::make("w2", "/work/proj", f.now));
    test::drainEvents();
    EXPECT_EQ(home->findChild<QWidget*>("homeHistory"), nullptr);
    EXPECT_EQ(home->findChild<QLabel*>("weekday")->text().toStdString(),
              VelmorTodayHomeData::weekday(seconds(f.now)));
    EXPECT_EQ(tileCount(home, "tileDone"), "0");
}

// A label the person can see (the test report reads the same) that says `text`.
bool showsLabel(QWidget* w, const QString& text) {
    for (QLabel* l : w->findChildren<QLabel*>()) {
        // isVisible, unlike the isVisibleTo of shownTexts, is true only if the whole chain up to
        // the window is shown, so a label of a hidden page does not count.
        if (l->isVisible() && l->text() == text) return true;
    }
    return false;
}

// Past midnight the page's day so far is yesterday's: the first hook event then builds the whole page
// again, its story and the write-again notice as well as the home, not the home alone.
TEST(TodayPageGuiTest, TheFirstHookEventOfANewDayBuildsThePageWhole) {
    Fixture f;
    // Written today, so the story shows at first. The file is not touched again: it becomes an
    // earlier day's by the clock alone.
    f.write("today.json", f.wordsWritten(f.now, R"(,"right_now":"Baking bread")"));
    const std::string log = f.top + "/terminal-sessions.jsonl";
    std::ofstream(log) << turnLine("s1", "First", seconds(f.now) - 3600);
    f.load();
    auto sources = f.sources(log);
    VelmorBoard& board = sources->board;
    VelmorTodayHomeModel& records = sources->records;
    VelmorTodayDeps s = f.services();
    s.board = &board;
    s.home = &records;
    // Last of the locals it depends on, so it is destroyed before the board and the records it
    // points to.
    VelmorTodayPage page(std::move(s));
    QObject::connect(&records, &VelmorTodayHomeModel::recordsChanged, &page, &VelmorTodayPage::updateSoon);
    QObject::connect(&board, &VelmorBoard::sessionsChanged, &page, &VelmorTodayPage::updateSoon);
    page.resize(700, 640);
    page.show();
    VELMOR_WAIT_TRUE(showsLabel(&page, "Baking bread"), 5000);
    // The build the showing asked for is done, so that only the hook event can build it again.
    test::drainEvents();

    f.now += std::chrono::hours(24);
    // Sent through updateSoon, the path that normally sets the home in place. The notice awaited
    // next lies outside the home, so it appears only if the page itself was built again.
    board.put(BoardSession::make("w1", "/work/proj", f.now));
    VELMOR_WAIT_TRUE(showsLabel(&page, "Today's page is from an earlier day."), 5000);
    EXPECT_FALSE(showsLabel(&page, "Baking bread")) << "yesterday's story still shows";
    EXPECT_EQ(page.home()->findChild<QWidget*>("homeHistory"), nullptr);
}

// The calendar's change builds the home whole (the shell wires it to refreshSoon) while hook
// events set it in place: whichever comes first in a turn of the event loop, whether the meeting
// comes amid a burst of them or while the page is hidden, it ends on a shown row and stays there
// through the hook events after it.
TEST(TodayPageGuiTest, AMeetingShowsWhateverHookEventsComeBesideIt) {
    // A whole build and an in-place update can be pending together. These are the orders in which
    // the smaller request could swallow the larger one.
    enum class When { SameTurnAfter, SameTurnBefore, AmidABurst, WhileHidden };
    const struct Case {
        const char* name;
        When when;
    } cases[] = {{"in the turn of hook events, after them", When::SameTurnAfter},
                 {"in the turn of hook events, before them", When::SameTurnBefore},
                 {"between two bursts of hook events", When::AmidABurst},
                 {"while the page is hidden", When::WhileHidden}};
    const QString meeting = "Garden planning call";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        const double now = seconds(f.now);
        const std::string log = f.top + "/terminal-sessions.jsonl";
        std::ofstream(log) << turnLine("s1", "First", now - 2 * 3600) << turnLine("s2", "Second", now - 3600);
        f.load();
        auto sources = f.sources(log);
        VelmorBoard& board = sources->board;
        VelmorTodayHomeModel& records = sources->records;
        // The page's callback holds a reference to this list, so it is declared before the sheet
        // that owns the page.
        std::vector<VelmorHomeMeeting> meetings;
        VelmorTodayDeps s = f.services();
        s.board = &board;
        s.home = &records;
        // Hands over a copy at each call, so a meeting added later is seen when the page next
        // asks, and not before.
        s.meetings = [&meetings] { return meetings; };
        QWidget sheet;
        auto* column = new QVBoxLayout(&sheet);
        auto* page = new VelmorTodayPage(std::move(s), &sheet);
        column->addWidget(page);
        QObject::connect(&records, &VelmorTodayHomeModel::recordsChanged, page, &VelmorTodayPage::updateSoon);
        QObject::connect(&board, &VelmorBoard::sessionsChanged, page, &VelmorTodayPage::updateSoon);
        QObject::connect(&board, &VelmorBoard::approvalChanged, page, &VelmorTodayPage::updateSoon);
        sheet.resize(700, 640);
        sheet.show();
        VelmorTodayHome* home = page->home();
        VELMOR_WAIT_EQ(historyRows(home).size(), 2u, 5000);

        int turn = 0;
        // A saved turn and a working session on the board, as one hook event brings them.
        auto hookEvent = [&] {
            // Turn 1 saves s1 and sets w1 working, turn 2 saves s2 and sets w0 finished, turn 3
            // saves s0 and sets w1 working again. Over a burst there are thus known sessions, a
            // new one and changing counts. The ends fall just after 11:30, a second apart.
            ++turn;
            records.add(
                turnLine("s" + std::to_string(turn % 3), "Turn " + std::to_string(turn), now - 1800 + turn));
            BoardSession working = BoardSession::make("w" + std::to_string(turn % 2), "/work/proj", f.now);
            working.status = turn % 2 ? SessionStatus::Working : SessionStatus::Finished;
            board.put(working);
        };
        // Each event is drained by itself, so the updates of a burst are not merged into one.
        auto burst = [&](int n) {
            for (int i = 0; i < n; ++i) {
                hookEvent();
                test::drainEvents();
            }
        };
        auto meetingRead = [&] {
            // Nine minutes ahead, at 12:09, which is later than every turn here and so puts the
            // meeting at the top of the history.
            meetings.push_back({now + 540, meeting.toStdString()});
            page->refreshSoon();
        };
        // The two same-turn cases do not drain in between, so their requests are still waiting
        // together when the event loop next runs. The other two let it run between events.
        switch (c.when) {
            case When::SameTurnAfter:
                hookEvent();
                meetingRead();
                hookEvent();
                break;
            case When::SameTurnBefore:
                meetingRead();
                hookEvent();
                break;
            case When::AmidABurst:
                burst(10);
                meetingRead();
                burst(10);
                break;
            case When::WhileHidden:
                page->hide();
                burst(3);
                meetingRead();
                // An in-place request after the whole one, with the page still hidden: it must not
                // replace the build that is owed when the page shows.
                hookEvent();
                test::drainEvents();
                EXPECT_FALSE(showsLabel(home, meeting)) << "a hidden page was built";
                page->show();
                break;
        }
        VELMOR_WAIT_TRUE(showsLabel(home, meeting), 5000);
        const std::string meetingRow =
            VelmorTodayHomeData::hhmm(now + 540) + " " + meeting.toStdString() + " Calendar";
        // Seen on the screen and also first among the rows, so the meeting is a history row and
        // not just a label somewhere in the home.
        EXPECT_EQ(historyRows(home).front().second, meetingRow);
        // The in-place updates have to keep a row that comes from no record and from no session on
        // the board.
        burst(5);
        EXPECT_TRUE(showsLabel(home, meeting)) << "hook events after it took the meeting away";
        EXPECT_EQ(historyRows(home).front().second, meetingRow);
    }
}

TEST(TodayPageGuiTest, NeedsNowShowsThreeAndALinkToAllFromFour) {
    // None, exactly as many as fit, and one more: the three sides of the limit of three rows.
    for (int needs : {0, 3, 4}) {
        SCOPED_TRACE(needs);
        Fixture f;
        std::string list;
        // Keys count from k0, so the first row's "not now" must report k0. The comma goes before
        // each item but the first, and no needs gives a valid empty list.
        for (int i = 0; i < needs; ++i) {
            list += std::string(i ? "," : "") + R"({"key":"k)" + std::to_string(i) +
                    R"(","for_you":{"headline":"Need )" + std::to_string(i) + R"("}})";
        }
        f.write("for-you.json", R"({"version":1,"needs":[)" + list + "]}");
        f.load();
        std::vector<std::string> putOff;
        VelmorTodayDeps s = f.services();
        s.notNow = [&putOff](const std::string& key) { putOff.push_back(key); };
        VelmorTodayPage page(std::move(s));
        page.refresh();
        EXPECT_EQ(count(&page, "needRow"), std::min(needs, 3));
        if (needs > 0) {
            // findChild returns the first button it meets, which is the top row's. The click is
            // only recorded here: the store is not told, so the rows stay for the checks below.
            page.findChild<QAbstractButton*>("notNow")->click();
            EXPECT_EQ(putOff, (std::vector<std::string>{"k0"}));
        }
        auto* all = page.findChild<QAbstractButton*>("allNeeds");
        EXPECT_EQ(all != nullptr, needs >= 4);
        if (all) {
            EXPECT_EQ(all->text(), "All 4");
        }
        // Without needs the section is absent, not an empty frame.
        EXPECT_EQ(page.findChild<QWidget*>("needsNow") != nullptr, needs > 0);
    }
}

TEST(TodayPiecesGuiTest, RewriteHelpSaysWhyItCannotRun) {
    Fixture f;
    f.load();
    // Nothing is running yet, so the help says who would write it, on which account and how long
    // it takes.
    EXPECT_EQ(VelmorRefreshControl::rewriteHelp(*f.model, VelmorRoute::OpenaiKey),
              "Ask Velmor to write it again (Codex, on your OpenAI key, about a minute)");
    // The fake run starts and does not finish, so the model is busy from here on and the help
    // gives that reason in place of the offer.
    f.model->refresh(VelmorTodayTarget::day());
    EXPECT_EQ(VelmorRefreshControl::rewriteHelp(*f.model, VelmorRoute::ClaudeLogin),
              "Velmor is writing day; one at a time");
    // A task's control while the day is written: no progress line, and its button waits.
    f.write("task-t1.md", headOf(f.now) + "\nstory\n");
    // tasks().at() throws for a task that was not loaded, so this comes before the control is
    // made.
    f.model->load(VelmorTodayTarget::forTask("t1"));
    const VelmorTodayDeps s = f.services();
    VelmorRefreshControl task(s, VelmorTodayTarget::forTask("t1"), f.model->tasks().at("t1"), std::nullopt);
    EXPECT_EQ(task.progressLabel(), nullptr);
    ASSERT_NE(task.rewriteButton(), nullptr);
    EXPECT_FALSE(task.rewriteButton()->isEnabled());
    VelmorRefreshControl day(s, VelmorTodayTarget::day(), std::nullopt, std::nullopt);
    ASSERT_NE(day.progressLabel(), nullptr);
    // Neither of the fixture's clocks has moved since the run began, hence 0 seconds.
    EXPECT_EQ(day.progressLabel()->text(), QString::fromUtf8("Velmor is writing\u2026 0 s"));

    // A fresh fixture, since the first one has a run in progress and that would be the reason
    // given.
    Fixture g;
    g.ready = false;
    g.load();
    EXPECT_EQ(VelmorRefreshControl::rewriteHelp(*g.model, VelmorRoute::ClaudeLogin),
              "Install the helper first (Getting started, The helper)");
}

TEST(TodayPiecesGuiTest, WrittenLineCountsEventsAMinuteAfterThePage) {
    Fixture f;
    VelmorTodayModel::Page page;
    page.head.written = f.now;
    VelmorSummary summary;
    // `recent` is optional and has to hold a list before anything can be added to it.
    summary.recent = std::vector<VelmorSummary::Event>{};
    // A minute's grace after writing: the event at 59 s is not new, those at 60 s and 3600 s are,
    // which makes 2.
    for (int s : {59, 60, 3600}) {
        VelmorSummary::Event e;
        e.kind = "note";
        e.at = isoUtc(f.now + std::chrono::seconds(s));
        summary.recent->push_back(e);
    }
    const auto st = VelmorRefreshControl::written(page, summary, f.now);
    EXPECT_TRUE(st.text.endsWith(QString::fromUtf8(" \u00B7 2 new since"))) << st.text.toStdString();
    EXPECT_TRUE(st.fresh);
    EXPECT_EQ(st.help, "2 events after this page was written");
    // Without a summary there is nothing to compare with, and the page counts as up to date.
    const auto quiet = VelmorRefreshControl::written(page, std::nullopt, f.now);
    EXPECT_EQ(quiet.help, "Up to date with the summary");
    EXPECT_FALSE(quiet.fresh);
    // A page that does not say when it was written gets no line, even with events to count.
    page.head.written.reset();
    EXPECT_TRUE(VelmorRefreshControl::written(page, summary, f.now).text.isEmpty());
}

TEST(TodayPiecesGuiTest, EmptyNoticeButtonWaitsForTheRunnerAndStartsTheRun) {
    Fixture f;
    // Set before the notice is made. The button must still be there, disabled, with the reason in
    // its tooltip, so the person learns what is missing.
    f.ready = false;
    f.load();
    const VelmorTodayDeps s = f.services();
    {
        VelmorTodayEmpty empty(s, "nothing yet", "Write it", VelmorTodayTarget::day());
        ASSERT_NE(empty.writeButton(), nullptr);
        EXPECT_FALSE(empty.writeButton()->isEnabled());
        EXPECT_EQ(empty.writeButton()->toolTip(), "Install the helper first (Getting started, The helper)");
    }
    // Takes effect for the notice made next, which asks the model while it is being built.
    f.ready = true;
    VelmorTodayEmpty empty(s, "nothing yet", "Write it", VelmorTodayTarget::forTask("t1"));
    EXPECT_EQ(empty.writeButton()->toolTip(), "Claude Code writes it, about a minute");
    empty.writeButton()->click();
    // The click goes through the real model to the fixture's fake run, so the argument list is the
    // one the helper would be given for task t1.
    ASSERT_EQ(f.runs.size(), 1u);
    EXPECT_EQ(f.runs[0], (std::vector<std::string>{"skill", "today", "--for=t1"}));
}

TEST(TodayPiecesGuiTest, RunnerNoticeShowsUntilTheRunnerIsReadyAndOpensTheInstallPanel) {
    Fixture f;
    f.installed = false;
    f.helper = {VelmorHelperState::Kind::NotInstalled, {}};
    VelmorTodayDeps s = f.services();
    int panels = 0;
    // Stands for the install panel. The notice's widget becomes its parent and owns it; the
    // counter shows how often one is asked for.
    s.installPanel = [&panels](bool, QWidget* parent) {
        ++panels;
        auto* w = new QWidget(parent);
        w->setObjectName("installPanel");
        return w;
    };
    VelmorTodayRunnerNotice notice(s);
    // isHidden reads the widget's own flag, so the notice can be tested without being shown.
    EXPECT_FALSE(notice.isHidden());
    EXPECT_EQ(notice.text()->text(), "Writing this page needs the helper. This shows the last page written.");
    EXPECT_EQ(notice.button()->text(), "Install the helper");
    notice.button()->click();
    EXPECT_EQ(notice.button()->text(), "Hide");
    EXPECT_FALSE(notice.findChild<QWidget*>("installPanel")->isHidden());
    notice.button()->click();
    EXPECT_EQ(notice.button()->text(), "Install the helper");
    EXPECT_TRUE(notice.findChild<QWidget*>("installPanel")->isHidden());
    // Opened and closed again with one panel made: the second press hides it and does not throw it
    // away.
    EXPECT_EQ(panels, 1);

    f.installed = true;
    f.helper = {VelmorHelperState::Kind::NeedsUpdate, "old"};
    // The notice asks for the helper's state when refreshed; changing the field alone does
    // nothing.
    notice.refresh();
    EXPECT_FALSE(notice.isHidden());
    EXPECT_EQ(notice.text()->text(), "The helper is out of date. This shows the last page written.");
    f.demo = true;
    notice.refresh();
    // The demo wins: the helper still needs an update and the notice goes all the same.
    EXPECT_TRUE(notice.isHidden());
    f.demo = false;
    f.helper = {VelmorHelperState::Kind::Ready, {}};
    notice.refresh();
    EXPECT_TRUE(notice.isHidden());

    // Velmor removed under it: said so, and the button quits instead of opening the install panel.
    int quits = 0;
    // Added after the first notice was made, so a second one is built from the completed services.
    s.quit = [&quits] { ++quits; };
    VelmorTodayRunnerNotice gone(s);
    // The same kind as the out-of-date case above. The `true` at the end is what turns the words
    // and the button to the uninstalled case.
    f.helper = {VelmorHelperState::Kind::NeedsUpdate, "Velmor moved since it was installed", true};
    gone.refresh();
    EXPECT_FALSE(gone.isHidden());
    EXPECT_EQ(gone.text()->text(), "Velmor was uninstalled. This shows the last page written.");
    EXPECT_EQ(gone.button()->text(), "Quit Velmor");
    gone.button()->click();
    EXPECT_EQ(quits, 1);
    EXPECT_EQ(panels, 1);
    // Neither the counter nor the widget tree shows a new panel, so the press did nothing but
    // quit.
    EXPECT_FALSE(gone.findChild<QWidget*>("installPanel"));
}

TEST(TodayPiecesGuiTest, ChipWordsAndTaskLinks) {
    EXPECT_EQ(VelmorTodayPieces::chipWord(VelmorToday::chip(std::nullopt)), "state not set");
    EXPECT_EQ(VelmorTodayPieces::chipWord(VelmorToday::chip("Done, waiting for your test")), "done");
    EXPECT_EQ(VelmorTodayPieces::chipWord(VelmorToday::chip("needs a decision")), "waiting for your word");
    // Accepted is task-<id>.md, bare or after "./" or ".summary/". Refused are an empty id, an id
    // that climbs out with "../", another folder and another extension. The id may itself hold
    // dots, as in a_b.c.
    struct Case {
        const char* link;
        std::optional<std::string> task;
    } cases[] = {{"task-brief-0001.md", "brief-0001"}, {".summary/task-bakery.md", "bakery"},
                 {"./task-a_b.c.md", "a_b.c"},         {"task-../x.md", std::nullopt},
                 {"task-.md", std::nullopt},           {"reports/task-a.md", std::nullopt},
                 {"task-a.txt", std::nullopt}};
    for (const Case& c : cases) EXPECT_EQ(VelmorTodayPieces::taskOfLink(c.link), c.task) << c.link;
}

// A word link names its file from the data folder (never from .summary, where the page lives),
// "~" from the account's home; a path it cannot place shows the sheet's problem line.
TEST(TodayPiecesGuiTest, WordLinksOpenFilesOfTheDataFolderOrSayWhyNot) {
    Fixture f;
    fs::create_directories(f.data + "/reports");
    std::ofstream(f.data + "/reports/week.md") << "# The week\n";
    f.write("today.json",
            f.wordsWritten(f.now, R"(,"bullets":[{"state":"done","text":"The menu went live.","links":[)"
                                  R"({"label":"week","path":"reports/week.md"},)"
                                  R"({"label":"home","path":"~/reports/week.md"},)"
                                  R"({"label":"gone","path":"reports/missing.md"}]}])"));
    f.load();
    VelmorTodayDeps s = f.services();
    s.homeFolder = f.data;  // "~" stands for the data folder here, so a home link lands in it
    // The raw pointer is copied into the callback, so the page does not keep the sheet alive; the
    // fixture does.
    s.openWordLink = [sheet = f.sheet.get()](const QString& path, const std::string& home) {
        VelmorTodayPieces::openWordLink(sheet, path, home);
    };
    VelmorTodayPage page(s);
    page.refresh();
    // The links share one object name, so they are told apart by what they say.
    auto linkNamed = [&page](const QString& label) -> QPushButton* {
        for (auto* b : page.findChildren<QPushButton*>("wordLink"))
            if (b->text() == label) return b;
        return nullptr;
    };
    // "week" and "home" name the same file by different routes and must end in the same reference,
    // kept relative to the data folder. "gone" is inside that folder but does not exist.
    struct Case {
        const char* label;
        VelmorDocRef ref;
        std::optional<std::string> problem;
    } cases[] = {{"week", {std::nullopt, "reports/week.md"}, std::nullopt},
                 {"home", {std::nullopt, "reports/week.md"}, std::nullopt},
                 {"gone", {std::nullopt, "reports/missing.md"}, "Cannot read reports/missing.md"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        QPushButton* link = linkNamed(c.label);
        ASSERT_NE(link, nullptr);
        link->click();
        const auto at = f.sheet->current();
        ASSERT_TRUE(at && at->doc);
        // A file that cannot be read still becomes the current place, reference and all; the
        // problem line is shown instead of a document.
        EXPECT_EQ(*at->doc, c.ref);
        EXPECT_EQ(at->page, VelmorPage::Today);
        EXPECT_EQ(f.sheet->shown().problem, c.problem);
        EXPECT_EQ(f.sheet->shown().doc.has_value(), !c.problem);
    }
}

TEST(TodayPiecesGuiTest, FailNoticeNamesTheFailedJobs) {
    VelmorScheduledJob a, b, c;
    a.name = "nightly_check";
    b.name = "tidy-up";
    c.name = "backup";
    // Underscores and hyphens turn into spaces and the first letter is raised, so nightly_check
    // reads "Nightly check". Several names are joined by commas with "and" before the last.
    EXPECT_EQ(VelmorScheduledFailNotice::words({a}), "Nightly check failed in the last day");
    EXPECT_EQ(VelmorScheduledFailNotice::words({a, b, c}),
              "Nightly check, Tidy up and Backup failed in the last day");
}

TEST(TodayHomeGuiTest, HeroActionIsTheFirstThatHolds) {
    struct Case {
        int needs, board, working;
        const char* title;
        VelmorPage page;
    } cases[] = {{2, 1, 1, "See what needs you", VelmorPage::Needs},
                 {0, 1, 1, "Answer your session", VelmorPage::Sessions},
                 {0, 0, 1, "See your sessions", VelmorPage::Sessions},
                 {0, 0, 0, "Talk to Velmor", VelmorPage::Chat}};
    for (const Case& c : cases) {
        EXPECT_EQ(VelmorTodayHome::hero(c.needs, c.board, c.working),
                  (VelmorTodayHome::Hero{c.title, c.page}));
    }
    // The number stands beside this label in the tile, so 1 takes the singular and 0 reads like
    // the plural.
    EXPECT_EQ(VelmorTodayHome::needsLabel(0), "need you");
    EXPECT_EQ(VelmorTodayHome::needsLabel(1), "needs you");
    EXPECT_EQ(VelmorTodayHome::needsLabel(2), "need you");
}

TEST(TodayHomeGuiTest, NeedsTileCountsWhatTheRailCounts) {
    // The rail reads the store's count as the shell wires it; the tile must say the same number
    // whichever records the engine left behind.
    struct Case {
        const char* name;
        const char* forYou;   // none: no for-you.json
        const char* summary;  // none: no summary.json
        int count;
        const char* label;
    } cases[] = {
        {"only the summary's to-do list", nullptr,
         R"({"version":1,"needs_you":{"todo":[{"text":"x"},{"text":"y"}]}})", 2, "need you"},
        {"the for-you record wins over the to-do list", R"({"version":1,"needs":[{"key":"a"}]})",
         R"({"version":1,"needs_you":{"todo":[{"text":"x"},{"text":"y"},{"text":"z"}]}})", 1, "needs you"},
        {"nothing written", nullptr, nullptr, 0, "need you"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        // A null leaves the file out altogether, which is a different state from an empty record.
        if (c.forYou) f.write("for-you.json", c.forYou);
        if (c.summary) f.write("summary.json", c.summary);
        f.load();
        SheetMarks marks;
        // The rail gets its number through this callback, while the tile goes by way of the page's
        // services. Both start from one store, so a disagreement can only come from how they
        // count.
        marks.storeNeeds = [&f] { return f.store->needsCount(); };
        VelmorRail rail(*f.sheet, marks);
        rail.refreshMarks();
        VelmorTodayPage page(f.services());
        page.refresh();
        auto* tile = page.findChild<QWidget*>("tileNeeds");
        ASSERT_TRUE(tile);
        EXPECT_EQ(rail.row(VelmorPage::Needs)->markCount(), c.count);
        EXPECT_EQ(tile->findChild<QLabel*>("count")->text().toStdString(), std::to_string(c.count));
        EXPECT_EQ(tile->findChild<QLabel*>("label")->text().toStdString(), c.label);
    }
}

TEST(TodayHomeGuiTest, TalkToVelmorRunsTheChatAction) {
    Fixture f;
    f.load();
    VelmorTodayDeps s = f.services();
    int talks = 0;
    s.talk = [&talks] { ++talks; };
    // The home by itself, without a page around it. No refresh is called: it is complete once
    // constructed.
    VelmorTodayHome home(s);
    auto* hero = home.findChild<QAbstractButton*>("heroButton");
    ASSERT_NE(hero, nullptr);
    EXPECT_EQ(hero->text(), "Talk to Velmor");
    hero->click();
    EXPECT_EQ(talks, 1);
    // Without a for-you record there is no letter line.
    EXPECT_EQ(home.findChild<QLabel*>("letter"), nullptr);
}

// The hero's small words, the date and when the day page was written, read at 4.5:1 on the card.
TEST(TodayHomeGuiTest, TheHerosDateAndWrittenLineAreReadable) {
    Fixture f;
    // Two hours before noon is still today, so the freshness line has something to say.
    f.write("today.md", headOf(f.now - std::chrono::hours(2)) + "\n# Day\n\nSome words.\n");
    f.load();
    QWidget sheet;
    // The sheet is given the panel colour because contrast depends on what lies behind the words;
    // the default window colour would measure something the person does not see.
    QPalette ground = sheet.palette();
    ground.setColor(QPalette::Window, VelmorInk::panel());
    sheet.setPalette(ground);
    sheet.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&sheet);
    auto* home = new VelmorTodayHome(f.services(), &sheet);
    column->addWidget(home);
    sheet.resize(900, 600);
    sheet.show();
    // Lets the showing and layout happen before the labels are measured.
    QApplication::processEvents();
    for (const char* name : {"weekday", "freshness"}) {
        auto* label = home->findChild<QLabel*>(name);
        ASSERT_NE(label, nullptr) << name;
        ASSERT_TRUE(label->isVisible()) << name;
        EXPECT_GE(test::wordsContrast(label), 4.5) << name << ": " << label->text().toStdString();
    }
}

TEST(TodayHomeGuiTest, GreetingShrinksToFourFifthsBeforeItIsCut) {
    QFont big = QApplication::font();
    big.setPixelSize(24);
    big.setBold(true);
    const QString words = "Good afternoon, Maximiliana";
    // The last argument is the smallest scale allowed: below four fifths the words are cut
    // instead.
    VelmorShrinkingLine line(words, big, Qt::white, 0.8);
    line.show();
    const int full = line.sizeHint().width();
    // The scale is given as a range because fitted text need not land exactly on the share. At 0.9
    // of the room it must have shrunk, but no further than 0.8. At 0.5 shrinking alone cannot fit
    // it, so it stops at 0.8 and is cut. At 1.3 it does not grow.
    struct Case {
        double room;  // share of the full width
        double least, most;
        bool cut;
    } cases[] = {
        {1.3, 1.0, 1.0, false}, {1.0, 1.0, 1.0, false}, {0.9, 0.8, 0.94, false}, {0.5, 0.8, 0.8, true}};
    for (const Case& c : cases) {
        line.resize(static_cast<int>(full * c.room), line.sizeHint().height());
        EXPECT_GE(line.shownScale(), c.least - 1e-9) << c.room;
        EXPECT_LE(line.shownScale(), c.most + 1e-9) << c.room;
        EXPECT_EQ(line.isCut(), c.cut) << c.room;
        // text() keeps the full words even when the drawn ones are cut; shownText() is what ends
        // in an ellipsis.
        EXPECT_EQ(line.text(), words);
        if (c.cut) {
            EXPECT_TRUE(line.shownText().endsWith(QChar(0x2026))) << line.shownText().toStdString();
        }
    }

    // In the card: a wide sheet shows it whole at full size, a narrow one at 80% and cut.
    Fixture f;
    f.load();
    VelmorTodayDeps s = f.services();
    s.userName = [] { return std::optional<std::string>("Maximiliana Featherstone"); };
    VelmorTodayHome home(s);
    home.resize(1400, 700);
    home.show();
    QApplication::processEvents();
    auto* greeting = home.findChild<VelmorShrinkingLine*>("greeting");
    ASSERT_NE(greeting, nullptr);
    EXPECT_DOUBLE_EQ(greeting->shownScale(), 1.0)
        << greeting->width() << " of " << greeting->sizeHint().width();
    EXPECT_FALSE(greeting->isCut());
    home.resize(420, 700);
    QApplication::processEvents();
    // Looked up again after the resize, so the check holds whether the home kept the widget or
    // made another.
    greeting = home.findChild<VelmorShrinkingLine*>("greeting");
    EXPECT_NEAR(greeting->shownScale(), 0.8, 1e-9)
        << greeting->width() << " of " << greeting->sizeHint().width();
    EXPECT_TRUE(greeting->isCut());
    // A cut line must also stay within the card, which the scale by itself does not show.
    EXPECT_LE(greeting->geometry().right(), home.width());
}

TEST(TaskPageGuiTest, TimeLineAndCountsReadTheTasksEvents) {
    // The first event is at 09:00, the last at 10:05 and `now` is 12:05, all in UTC.
    const Time first = *VelmorToday::internetTime("2026-12-16T09:00:00Z");
    const Time last = first + std::chrono::minutes(65);
    VelmorSummary::TaskInfo task;
    task.id = "t";
    // Filled newest first and with one time that cannot be read, so the line must find the
    // earliest and latest itself and pass over the bad one.
    task.events = std::vector<VelmorSummary::Event>(3);
    (*task.events)[0].at = isoUtc(last);
    (*task.events)[1].at = isoUtc(first);
    (*task.events)[2].at = "not a time";
    const Time now = last + std::chrono::hours(2);
    // Computed, as the text is in local time and depends on the zone of the machine.
    const std::string clock = VelmorToday::clock(first, now);
    struct Case {
        const char* state;
        std::string line;
    } cases[] = {{"ready", "written " + clock + " \u00B7 not started"},
                 {"running tests", "since " + clock + " \u00B7 3 h 5 min"},
                 {"done", "since " + clock + " \u00B7 1 h 5 min"}};
    for (const Case& c : cases) {
        task.state = c.state;
        EXPECT_EQ(VelmorTaskPage::timeLine(task, now), c.line) << c.state;
    }
    // The event with the bad time still counts as an event, and a task without a list of sources
    // has 0.
    EXPECT_EQ(VelmorTaskPage::counts(task), "3 events \u00B7 0 sources");
    // A single event with no time set: there is nothing to say since when, so the line is empty,
    // while the counts switch to the singular.
    task.events = std::vector<VelmorSummary::Event>(1);
    task.sources = std::vector<VelmorSummary::Source>(1);
    EXPECT_EQ(VelmorTaskPage::timeLine(task, now), "");
    EXPECT_EQ(VelmorTaskPage::counts(task), "1 event \u00B7 1 source");
}

TEST(TaskPageGuiTest, StoryMissingOffersWriteItAndAnUnlistedTaskHasNoFacts) {
    Fixture f;
    f.write("summary.json", R"({"version":1,"tasks":[{"id":"t1","state":"running"}]})");
    f.load();
    // Two steps in the sheet's history, the page and then the task. That leaves somewhere to go
    // back to and nothing ahead, as the two buttons are checked for below.
    f.sheet->show(VelmorPage::Today);
    f.sheet->showTask("t1");
    VelmorTaskPage page("t1", f.services());
    page.refresh();
    // Not loaded yet and not known missing: nothing between the facts and the end.
    EXPECT_EQ(page.findChild<QPushButton*>("writeIt"), nullptr);
    EXPECT_NE(page.findChild<QWidget*>("facts"), nullptr);
    EXPECT_TRUE(page.backButton()->isEnabled());
    EXPECT_FALSE(page.forwardButton()->isEnabled());
    // appear() is what looks for the story file. There is none, so after the next refresh the page
    // can say so and offer to write it.
    page.appear();
    page.refresh();
    EXPECT_NE(page.findChild<QPushButton*>("writeIt"), nullptr);

    // A task the summary does not list is named by its id and gets no box of facts.
    VelmorTaskPage other("unlisted", f.services());
    other.refresh();
    EXPECT_EQ(other.findChild<QWidget*>("facts"), nullptr);
    EXPECT_TRUE(shownTexts(&other).contains(QString::fromUtf8("task \u00B7 unlisted")));
}

}  // namespace
}  // namespace velmor
