// The summary store over a real folder: adoption, waiting for ".summary", one reload per delivery,
// publishing only real changes, files that must read as absent, and the counts it derives.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "Velmor/core/FakeClock.h"
#include "Velmor/summary/VelmorLetter.h"
#include "Velmor/summary/VelmorMorningLine.h"
#include "Velmor/summary/VelmorNotNow.h"
#include "Velmor/summary/VelmorStore.h"
#include "Velmor/summary/VelmorTimeline.h"
#include "platform/watch/FakeFileWatch.h"
#include "shared/time/WireDate.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct StoreFixture {
    QTemporaryDir tmp;
    std::string top = fs::canonical(tmp.path().toStdString()).string();
    std::string data = top + "/data";
    std::string folder = data + "/.summary";
    std::optional<std::string> chosen;
    FakeClock clock;
    FakeFileWatch* watch = nullptr;
    int watchesMade = 0;
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(1'800'000'000s);
    std::set<std::string> hiddenKeys;
    std::unique_ptr<VelmorStore> store;

    StoreFixture() {
        fs::create_directories(data);
        VelmorStore::Deps s;
        s.top = [this] { return chosen; };
        s.data = [this]() -> std::optional<std::string> {
            return chosen ? std::optional<std::string>(*chosen + "/data") : std::nullopt;
        };
        s.makeWatch = [this] {
            auto w = std::make_unique<FakeFileWatch>();
            watch = w.get();
            ++watchesMade;
            return w;
        };
        s.clock = &clock;
        s.wallNow = [this] { return now; };
        s.hidden = [this](const std::string& key, auto) { return hiddenKeys.count(key) > 0; };
        store = std::make_unique<VelmorStore>(std::move(s));
    }
    void write(const std::string& name, const std::string& text) {
        fs::create_directories(folder);
        const std::string tmpName = folder + "/." + name + ".tmp";
        std::ofstream(tmpName) << text;
        fs::rename(tmpName, folder + "/" + name);
    }
    // One turn of the event loop after the watch fired.
    void fire() {
        ASSERT_NE(watch, nullptr);
        watch->fire(folder);
        clock.advance(0);
    }
};

constexpr const char* kForYou = R"({"version":1,"needs":[{"key":"a"},{"key":"b"}]})";
constexpr const char* kSummary = R"({"version":1,"now":{"needs_you":["x","y","z"]}})";

TEST(VelmorStore, NothingChosenThenAFolderIsChosen) {
    StoreFixture f;
    f.write("summary.json", kSummary);
    f.store->start();
    EXPECT_FALSE(f.store->summary());
    EXPECT_FALSE(f.store->forYou());
    EXPECT_FALSE(f.store->todayWords());
    EXPECT_EQ(f.store->needsCount(), 0);
    EXPECT_FALSE(f.store->ringDecision());
    // Nothing is armed while nothing is chosen: choosing a folder restarts the store.
    EXPECT_FALSE(f.store->awaitingFolder());
    EXPECT_EQ(f.clock.pending(), 0u);
    f.chosen = f.top;
    f.store->restart();
    EXPECT_TRUE(f.store->summary());
    EXPECT_EQ(f.store->velmorRoot(), f.data);
    EXPECT_TRUE(f.store->watching());
    EXPECT_FALSE(f.store->awaitingFolder());
    EXPECT_EQ(f.store->needsCount(), 3);

    // A restart reads at once.
    QTemporaryDir other;
    const std::string otherTop = fs::canonical(other.path().toStdString()).string();
    fs::create_directories(otherTop + "/data/.summary");
    std::ofstream(otherTop + "/data/.summary/for-you.json") << kForYou;
    f.chosen = otherTop;
    f.store->restart();
    EXPECT_FALSE(f.store->summary());
    ASSERT_TRUE(f.store->forYou());
    EXPECT_EQ(f.store->needsCount(), 2);
}

// The data folder is watched for ".summary", with no timer: at rest nothing wakes the store.
TEST(VelmorStore, MissingSummaryFolderIsWatchedOnceItAppears) {
    StoreFixture f;
    f.chosen = f.top;
    f.store->start();
    EXPECT_FALSE(f.store->watching());
    EXPECT_TRUE(f.store->awaitingFolder());
    EXPECT_EQ(f.clock.pending(), 0u);
    ASSERT_EQ(f.watch->paths, std::vector<std::string>{f.data});
    // Another entry of the data folder changes nothing.
    std::ofstream(f.data + "/notes.md") << "x";
    f.fire();
    EXPECT_FALSE(f.store->watching());
    EXPECT_TRUE(f.store->awaitingFolder());
    f.write("for-you.json", kForYou);
    f.fire();
    EXPECT_TRUE(f.store->watching());
    EXPECT_FALSE(f.store->awaitingFolder());
    EXPECT_TRUE(f.store->forYou());
}

// Without a data folder there is nothing to watch: nothing is armed until the next start.
TEST(VelmorStore, NoDataFolderArmsNothingUntilTheNextStart) {
    StoreFixture f;
    fs::remove_all(f.data);
    f.chosen = f.top;
    f.store->start();
    EXPECT_FALSE(f.store->watching());
    EXPECT_FALSE(f.store->awaitingFolder());
    EXPECT_EQ(f.clock.pending(), 0u);
    f.write("for-you.json", kForYou);
    f.store->start();
    EXPECT_TRUE(f.store->watching());
    EXPECT_TRUE(f.store->forYou());
}

// A first run: the folder is adopted before the runner has written ".summary", and the island's
// count asks again before the retry found it.
TEST(VelmorStore, StartAgainBeforeTheSummaryFolderExists) {
    StoreFixture f;
    f.chosen = f.top;
    f.store->start();
    ASSERT_FALSE(f.store->watching());
    f.store->start();
    f.store->startSoon();
    f.clock.advance(VelmorStore::kSoonSeconds);
    EXPECT_FALSE(f.store->watching());
    EXPECT_TRUE(f.store->awaitingFolder());
    // Once the folder is there, asking again watches it at once, before the data folder's event.
    f.write("for-you.json", kForYou);
    f.store->startSoon();
    EXPECT_TRUE(f.store->watching());
    EXPECT_TRUE(f.store->forYou());
    EXPECT_FALSE(f.store->awaitingFolder());
}

// A successful morning job leaves the letter's sentence on the day's timeline, once a day, and
// nothing while the folder has no for-you record.
TEST(VelmorStore, TheMorningLineTellsTheLettersSentenceOncePerDay) {
    StoreFixture f;
    QTemporaryDir support;
    VelmorTimeline timeline(support.path().toStdString());
    f.chosen = f.top;
    f.store->start();
    VelmorMorningLine::add(*f.store, timeline, f.now);
    EXPECT_TRUE(timeline.lines().empty());

    f.write("for-you.json", kForYou);
    f.store->start();
    ASSERT_TRUE(f.store->forYou());
    VelmorMorningLine::add(*f.store, timeline, f.now);
    VelmorMorningLine::add(*f.store, timeline, f.now + 2h);
    ASSERT_EQ(timeline.lines().size(), 1u);
    const auto& line = timeline.lines().front();
    EXPECT_EQ(line.kind, VelmorTimelineLine::Kind::Morning);
    EXPECT_EQ(line.id, "morning-" + wire::dayKey(f.now));
    EXPECT_EQ(line.text, VelmorLetter::sentence(f.store->visibleNeeds(f.now), 0, 0));
}

TEST(VelmorStore, EachDeliveryRaisesRevisionAndPublishesOnlyChanges) {
    StoreFixture f;
    f.chosen = f.top;
    f.write("for-you.json", kForYou);
    f.write("summary.json", kSummary);
    f.store->start();
    ASSERT_TRUE(f.store->watching());
    QSignalSpy forYou(f.store.get(), &VelmorStore::forYouChanged);
    QSignalSpy summary(f.store.get(), &VelmorStore::summaryChanged);
    QSignalSpy revision(f.store.get(), &VelmorStore::revisionChanged);

    // The same bytes again: revision moves, the record is not republished.
    f.write("for-you.json", kForYou);
    f.fire();
    EXPECT_EQ(f.store->revision(), 1);
    EXPECT_EQ(forYou.count(), 0);

    // Several events in one turn are one delivery and one reload.
    f.write("for-you.json", R"({"version":1,"needs":[{"key":"a"}]})");
    f.watch->fire(f.folder);
    f.watch->fire(f.folder);
    f.watch->fire(f.folder);
    f.clock.advance(0);
    EXPECT_EQ(f.store->revision(), 2);
    EXPECT_EQ(revision.count(), 2);
    EXPECT_EQ(forYou.count(), 1);
    EXPECT_EQ(f.store->needsCount(), 1);

    // A wrong version of one file leaves the others alone.
    f.write("summary.json", R"({"version":2})");
    f.fire();
    EXPECT_FALSE(f.store->summary());
    EXPECT_TRUE(f.store->forYou());
    EXPECT_EQ(summary.count(), 1);
}

TEST(VelmorStore, FilesThatMustReadAsAbsent) {
    StoreFixture f;
    f.chosen = f.top;
    QTemporaryDir outside;
    const std::string out = fs::canonical(outside.path().toStdString()).string() + "/for-you.json";
    std::ofstream(out) << kForYou;
    fs::create_directories(f.folder);
    fs::create_symlink(out, f.folder + "/for-you.json");
    ASSERT_EQ(::mkfifo((f.folder + "/summary.json").c_str(), 0600), 0);
    // Over the cap, though valid JSON.
    std::string big = R"({"right_now":")" + std::string(VelmorStore::kFileLimit, 'x') + R"("})";
    std::ofstream(f.folder + "/today.json") << big;
    f.store->start();
    EXPECT_FALSE(f.store->forYou());
    EXPECT_FALSE(f.store->summary());
    EXPECT_FALSE(f.store->todayWords());

    // A link that stays inside the data folder is read.
    fs::remove(f.folder + "/for-you.json");
    std::ofstream(f.data + "/kept.json") << kForYou;
    fs::create_symlink("../kept.json", f.folder + "/for-you.json");
    f.fire();
    EXPECT_TRUE(f.store->forYou());
}

TEST(VelmorStore, SummaryFolderLinkedOutOfTheDataFolderIsNotRead) {
    StoreFixture f;
    f.chosen = f.top;
    QTemporaryDir outside;
    const std::string elsewhere = fs::canonical(outside.path().toStdString()).string();
    std::ofstream(elsewhere + "/for-you.json") << kForYou;
    fs::create_symlink(elsewhere, f.folder);
    f.store->start();
    EXPECT_FALSE(f.store->forYou());
    EXPECT_FALSE(f.store->watching());
}

TEST(VelmorStore, GoneFolderDropsTheWatchAndReattaches) {
    StoreFixture f;
    f.chosen = f.top;
    f.write("for-you.json", kForYou);
    f.store->start();
    ASSERT_TRUE(f.store->watching());
    fs::rename(f.folder, f.data + "/.summary-old");
    f.fire();
    EXPECT_FALSE(f.store->watching());
    EXPECT_FALSE(f.store->forYou());
    EXPECT_TRUE(f.store->awaitingFolder());

    // Moved away and another folder made in its place within one turn counts as gone too.
    f.write("for-you.json", kForYou);
    f.fire();
    ASSERT_TRUE(f.store->watching());
    EXPECT_TRUE(f.store->forYou());
    fs::rename(f.folder, f.data + "/.summary-older");
    f.write("for-you.json", R"({"version":1})");
    f.fire();
    // Made again before the data folder was watched, so no event will tell of it: the store looks
    // at once and watches the new folder.
    EXPECT_TRUE(f.store->watching());
    EXPECT_FALSE(f.store->awaitingFolder());
    EXPECT_TRUE(f.store->forYou());
    EXPECT_EQ(f.clock.pending(), 0u);
    // ".summary", the data folder, ".summary", the data folder, ".summary".
    EXPECT_EQ(f.watchesMade, 5);
}

TEST(VelmorStore, StartSoonReadsAfterAPauseOncePerCall) {
    StoreFixture f;
    f.chosen = f.top;
    f.write("for-you.json", kForYou);
    // Before adoption it reads at once.
    f.store->startSoon();
    EXPECT_TRUE(f.store->forYou());

    QSignalSpy forYou(f.store.get(), &VelmorStore::forYouChanged);
    f.write("for-you.json", R"({"version":1})");
    f.store->startSoon();
    f.clock.advance(0.1);
    f.write("for-you.json", R"({"version":1,"needs":[{"key":"n"}]})");
    f.store->startSoon();
    f.clock.advance(0.34);
    EXPECT_EQ(forYou.count(), 0);
    f.clock.advance(0.02);
    EXPECT_EQ(forYou.count(), 1);
    f.clock.advance(0.1);
    EXPECT_EQ(f.store->revision(), 0);
    // The second reload saw the same bytes again: nothing republished.
    EXPECT_EQ(forYou.count(), 1);
}

TEST(VelmorStore, NeedsCountAndRingDecision) {
    StoreFixture f;
    f.chosen = f.top;
    f.write("summary.json", kSummary);
    f.write("for-you.json", R"({"version":1,"needs":[{"key":"a"}],"decisions":[
        {"key":"b","status":"proposed","days_to_revisit":3},{"key":"a","status":"proposed","days_to_revisit":3},
        {"key":"late","days_to_revisit":5},{"key":"none","status":"waiting"}]})");
    f.store->start();
    f.hiddenKeys = {"a"};
    // A present for-you record wins even with nothing visible.
    EXPECT_EQ(f.store->needsCount(), 0);
    ASSERT_TRUE(f.store->ringDecision());
    EXPECT_EQ(f.store->ringDecision()->key, "none");

    f.write("for-you.json", R"({"version":1,"decisions":[{"key":"b","status":"proposed","days_to_revisit":3},
        {"key":"a","status":"proposed","days_to_revisit":3},{"key":"m","days_to_revisit":-1}]})");
    f.fire();
    EXPECT_EQ(f.store->ringDecision()->key, "m");
    f.write("for-you.json", R"({"version":1,"decisions":[{"key":"b","status":"proposed","days_to_revisit":3},
        {"key":"a","status":"proposed","days_to_revisit":3}]})");
    f.fire();
    EXPECT_EQ(f.store->ringDecision()->key, "a");
    fs::remove(f.folder + "/for-you.json");
    f.fire();
    EXPECT_EQ(f.store->needsCount(), 3);
}

struct NotNowFixture : StoreFixture {
    QTemporaryDir conf;
    QSettings settings{conf.filePath("Velmor.conf"), QSettings::IniFormat};
    VelmorNotNow notNow{settings};
    QSignalSpy changes{&notNow, &VelmorNotNow::changed};
    double until(const std::string& key) {
        return settings.value("velmorNotNow").toMap().value(QString::fromStdString(key)).toDouble();
    }
};

TEST(VelmorNotNow, PutsOffForThreeDaysFromTheClick) {
    NotNowFixture f;
    const auto t0 = f.now;
    const double s0 = std::chrono::duration<double>(t0.time_since_epoch()).count();
    f.notNow.hide("a", t0);
    EXPECT_EQ(f.until("a"), s0 + 259200);
    EXPECT_EQ(f.changes.count(), 1);
    EXPECT_TRUE(f.notNow.hidden("a", t0 + 259199s));
    EXPECT_FALSE(f.notNow.hidden("a", t0 + 259200s));

    // A second click a day later restarts the three days; expired entries are dropped.
    f.notNow.hide("b", t0);
    f.notNow.hide("a", t0 + 24h);
    EXPECT_EQ(f.until("a"), s0 + 86400 + 259200);
    f.notNow.hide("c", t0 + 259200s);
    const QVariantMap kept = f.settings.value("velmorNotNow").toMap();
    EXPECT_EQ(kept.keys(), (QStringList{"a", "c"}));
}

TEST(VelmorNotNow, WrongFormHidesNothingAndIsReplaced) {
    NotNowFixture f;
    for (const QVariant& bad : {QVariant(QStringList{"a"}), QVariant(QVariantMap{{"a", "soon"}, {"b", 2e9}}),
                                QVariant(QString("a"))}) {
        f.settings.setValue("velmorNotNow", bad);
        EXPECT_FALSE(f.notNow.hidden("a", f.now));
        EXPECT_FALSE(f.notNow.hidden("b", f.now));
        EXPECT_TRUE(f.notNow.hiddenKeys(f.now).empty());
    }
    f.notNow.hide("n", f.now);
    EXPECT_EQ(f.settings.value("velmorNotNow").toMap().keys(), (QStringList{"n"}));
}

TEST(VelmorNotNow, HiddenKeysListPutOffAndFiled) {
    NotNowFixture f;
    f.notNow.hide("beta", f.now);
    f.notNow.hide("alpha", f.now);
    f.notNow.fileReadBack("alpha", std::string("0042"));
    f.notNow.fileReadBack("gamma", std::string("0042"));
    EXPECT_EQ(f.notNow.hiddenKeys(f.now), (std::vector<std::string>{"alpha", "alpha", "beta", "gamma"}));
    EXPECT_EQ(f.notNow.filedNumbers(), (std::vector<std::string>{"0042"}));
    EXPECT_EQ(f.changes.count(), 4);
    // A filed read-back stays hidden long after Not now would have ended.
    EXPECT_TRUE(f.notNow.hidden("gamma", f.now + 24h * 30));
    EXPECT_EQ(f.notNow.hiddenKeys(f.now + 259200s), (std::vector<std::string>{"alpha", "gamma"}));
}

}  // namespace
}  // namespace velmor
