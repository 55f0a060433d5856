// The first summary of a chosen folder: asked of the runner once the store found no for-you
// record, once per folder, again only when the run could not start; the store reads the result.
#include <gtest/gtest.h>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "Velmor/core/FakeClock.h"
#include "Velmor/summary/VelmorFirstSummary.h"
#include "Velmor/summary/VelmorStore.h"
#include "platform/watch/FakeFileWatch.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

struct FirstSummaryFixture {
    QTemporaryDir tmp;
    std::string top = fs::canonical(tmp.path().toStdString()).string();
    std::optional<std::string> chosen = top;
    FakeClock clock;
    std::unique_ptr<VelmorStore> store;
    bool runnerThere = true;
    std::vector<std::function<void(bool)>> runs;
    std::unique_ptr<VelmorFirstSummary> first;

    FirstSummaryFixture() {
        fs::create_directories(top + "/data");
        store = std::make_unique<VelmorStore>(VelmorStore::Deps{
            .top = [this] { return chosen; },
            .data = [this]() -> std::optional<std::string> {
                return chosen ? std::optional<std::string>(*chosen + "/data") : std::nullopt;
            },
            .makeWatch = [] { return std::make_unique<FakeFileWatch>(); },
            .clock = &clock,
            .wallNow = [] { return std::chrono::system_clock::now(); },
            .hidden = [](const std::string&, auto) { return false; },
        });
        first = std::make_unique<VelmorFirstSummary>(VelmorFirstSummary::Deps{
            .store = store.get(),
            .top = [this] { return chosen; },
            .run =
                [this](std::function<void(bool)> done) {
                    if (!runnerThere) return false;
                    runs.push_back(std::move(done));
                    return true;
                },
            .log = {},
        });
    }
    // What the runner's summary verb leaves behind.
    void writeSummary(const std::string& folder) {
        fs::create_directories(folder + "/data/.summary");
        std::ofstream(folder + "/data/.summary/for-you.json") << R"({"version":1})";
    }
};

TEST(VelmorFirstSummary, AFolderWithoutASummaryIsReadOnceAndTheStoreTakesTheResult) {
    FirstSummaryFixture f;
    f.store->start();
    ASSERT_FALSE(f.store->forYou());
    f.first->check();
    ASSERT_EQ(f.runs.size(), 1u);
    EXPECT_TRUE(f.first->running());
    f.first->check();
    EXPECT_EQ(f.runs.size(), 1u) << "one run at a time";

    f.writeSummary(f.top);
    f.runs[0](true);
    EXPECT_FALSE(f.first->running());
    f.clock.advance(VelmorStore::kSoonSeconds + 0.1);
    EXPECT_TRUE(f.store->forYou());
    f.first->check();
    EXPECT_EQ(f.runs.size(), 1u);
}

TEST(VelmorFirstSummary, EachFolderOnceAndARunThatCouldNotStartIsTriedAgain) {
    FirstSummaryFixture f;
    f.runnerThere = false;
    f.store->start();
    f.first->check();
    EXPECT_TRUE(f.runs.empty());
    EXPECT_FALSE(f.first->running());
    f.runnerThere = true;
    f.first->check();
    ASSERT_EQ(f.runs.size(), 1u);
    f.runs[0](false);  // refused: not asked again for this folder in this run of the app
    f.first->check();
    EXPECT_EQ(f.runs.size(), 1u);

    // Another folder, chosen as it is, gets its own reading; one already read gets none.
    QTemporaryDir other;
    const std::string second = fs::canonical(other.path().toStdString()).string();
    fs::create_directories(second + "/data");
    f.chosen = second;
    f.store->restart();
    f.first->check();
    EXPECT_EQ(f.runs.size(), 2u);
    f.runs[1](true);

    QTemporaryDir read;
    const std::string third = fs::canonical(read.path().toStdString()).string();
    f.writeSummary(third);
    f.chosen = third;
    f.store->restart();
    f.first->check();
    EXPECT_EQ(f.runs.size(), 2u);

    f.chosen.reset();
    f.store->restart();
    f.first->check();
    EXPECT_EQ(f.runs.size(), 2u);
}

// A project folder added to a folder read long ago: the summary runs again, so the runner writes
// the new project's page; the same places again ask nothing, and a change during a run waits for it.
TEST(VelmorFirstSummary, ChangedProjectFoldersReadTheFolderAgain) {
    FirstSummaryFixture f;
    f.writeSummary(f.top);
    f.store->start();
    f.clock.advance(VelmorStore::kSoonSeconds + 0.1);
    f.first->check();
    EXPECT_TRUE(f.runs.empty());

    f.first->placesChanged("folder:~/Code\n");
    ASSERT_EQ(f.runs.size(), 1u);
    f.first->placesChanged("folder:~/Code\n");
    EXPECT_EQ(f.runs.size(), 1u);
    f.first->placesChanged("folder:~/Code\nrepo:~/garden\n");
    EXPECT_EQ(f.runs.size(), 1u) << "one run at a time";
    f.runs[0](true);
    ASSERT_EQ(f.runs.size(), 2u) << "the change made during the run is read after it";
    f.runs[1](true);
    f.first->placesChanged("folder:~/Code\nrepo:~/garden\n");
    EXPECT_EQ(f.runs.size(), 2u);

    f.runnerThere = false;
    f.first->placesChanged("repo:~/garden\n");
    f.runnerThere = true;
    f.first->placesChanged("repo:~/garden\n");
    EXPECT_EQ(f.runs.size(), 3u) << "a run that could not start is asked again";
}

}  // namespace
}  // namespace velmor
