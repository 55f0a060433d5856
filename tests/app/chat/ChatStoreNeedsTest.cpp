// The needs the chat reads from the real summary store over a real folder: the ones put off are
// the hidden keys the helper leaves out, the rest come with their project and target.
#include "Velmor/chat/ChatStoreNeeds.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <set>

#include "Velmor/core/FakeClock.h"
#include "Velmor/summary/VelmorStore.h"
#include "platform/watch/FakeFileWatch.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

TEST(ChatStoreNeeds, PutOffNeedsAreHiddenAndTheRestKeepTheirTargets) {
    QTemporaryDir tmp;
    // The canonical path has its links resolved, so the store works with the real folder even when
    // the temporary path runs through a link.
    const std::string top = fs::canonical(tmp.path().toStdString()).string();
    fs::create_directories(top + "/data/.summary");
    // The unnamed stream closes at the end of this statement, so the file is complete before the
    // store reads it. Two of the three needs have nothing but a key and still count.
    std::ofstream(top + "/data/.summary/for-you.json")
        << R"({"version":1,"needs":[{"key":"order-form","source":"report","project":"bakery-site",)"
           R"("action":{"kind":"open_report","target":"reports/a.md"}},{"key":"market-stall"},{"key":"oven"}]})";
    FakeClock clock;
    std::set<std::string> putOff;
    const auto now = std::chrono::system_clock::now();
    VelmorStore::Deps s;
    s.top = [&] { return std::optional<std::string>(top); };
    s.data = [&] { return std::optional<std::string>(top + "/data"); };
    s.makeWatch = [] { return std::make_unique<FakeFileWatch>(); };
    s.clock = &clock;
    s.wallNow = [&] { return now; };
    // The set is captured by reference, so filling it later changes what is hidden without
    // restarting the store.
    s.hidden = [&](const std::string& key, auto) { return putOff.count(key) > 0; };
    VelmorStore store(std::move(s));

    EXPECT_TRUE(ChatStoreNeeds::hidden(store, now).empty()) << "no record read yet";
    store.start();
    // The record is there as soon as start() returns; the test neither moves the clock nor fires
    // the watch.
    ASSERT_TRUE(store.forYou());
    EXPECT_TRUE(ChatStoreNeeds::hidden(store, now).empty());
    EXPECT_EQ(ChatStoreNeeds::visible(store, now).size(), 3u);

    // The record on disk stays as it is. Just the answer of the hidden callback changes, which
    // moves two needs from one list to the other.
    putOff = {"market-stall", "oven"};
    EXPECT_EQ(ChatStoreNeeds::hidden(store, now), (std::vector<std::string>{"market-stall", "oven"}));
    auto shown = ChatStoreNeeds::visible(store, now);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].key, "order-form");
    EXPECT_EQ(shown[0].source, std::optional<std::string>("report"));
    EXPECT_EQ(shown[0].project, std::optional<std::string>("bakery-site"));
    // The target is lifted out of the need's nested "action" object.
    EXPECT_EQ(shown[0].target, std::optional<std::string>("reports/a.md"));
}

}  // namespace
}  // namespace velmor
