// A burst of runner writes against the real folder watch: 2,000 atomic replacements of the three
// files, with .summary removed and made again midway. The store must end on the last contents,
// watch the new folder again without any timer and keep no descriptor. (The time one reload
// takes is measured by the store's benchmark.)
#include <dirent.h>
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Velmor/core/FakeClock.h"
#include "Velmor/summary/VelmorStore.h"
#include "platform/watch/FileWatch.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

int openDescriptors() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n;
}

void replace(const std::string& folder, const std::string& name, const std::string& text) {
    std::error_code ec;
    const std::string temp = folder + "/." + name + ".tmp";
    {
        std::ofstream out(temp);
        if (!out) return;  // the folder is being made again
        out << text;
    }
    fs::rename(temp, folder + "/" + name, ec);
}

std::string forYou(int i) {
    return R"({"version":1,"needs":[{"key":"n)" + std::to_string(i) + R"("}]})";
}
std::string summary(int i) {
    return R"({"version":1,"generated_at":")" + std::to_string(i) + R"("})";
}
std::string today(int i) {
    return R"({"right_now":")" + std::to_string(i) + R"("})";
}

TEST(SummaryBurst, EndsOnTheLastContentsAndReattaches) {
    QTemporaryDir tmp;
    const std::string top = fs::canonical(tmp.path().toStdString()).string();
    const std::string data = top + "/data";
    const std::string folder = data + "/.summary";
    fs::create_directories(folder);
    FakeClock clock;
    const int before = openDescriptors();
    {
        VelmorStore::Deps s;
        s.top = [&] { return std::optional<std::string>(top); };
        s.data = [&] { return std::optional<std::string>(data); };
        s.makeWatch = [] { return makeFileWatch(); };
        s.clock = &clock;
        s.wallNow = [] { return std::chrono::system_clock::now(); };
        VelmorStore store(std::move(s));
        store.start();
        ASSERT_TRUE(store.watching());

        constexpr int kWrites = 2000;
        std::atomic<bool> done{false};
        std::thread writer([&] {
            for (int i = 0; i < kWrites; ++i) {
                if (i == kWrites / 2) {
                    std::error_code ec;
                    fs::remove_all(folder, ec);
                    fs::create_directories(folder, ec);
                }
                const std::string name = i % 3 == 0   ? "for-you.json"
                                         : i % 3 == 1 ? "summary.json"
                                                      : "today.json";
                replace(folder, name,
                        name == "for-you.json"   ? forYou(i)
                        : name == "summary.json" ? summary(i)
                                                 : today(i));
            }
            // The last word on each file.
            replace(folder, "for-you.json", forYou(kWrites));
            replace(folder, "summary.json", summary(kWrites));
            replace(folder, "today.json", today(kWrites));
            done = true;
        });
        const auto pump = [&] {
            QCoreApplication::processEvents();
            clock.advance(0);
        };
        while (!done) pump();
        writer.join();
        for (int i = 0; i < 50; ++i) pump();
        // The folder was replaced: the data folder's watch puts the watch on the new one.
        EXPECT_TRUE(store.watching());
        EXPECT_EQ(clock.pending(), 0u);
        ASSERT_TRUE(store.forYou());
        EXPECT_EQ(store.forYou()->needs.at(0).key, "n" + std::to_string(kWrites));
        ASSERT_TRUE(store.summary());
        EXPECT_EQ(store.summary()->generatedAt, std::to_string(kWrites));
        ASSERT_TRUE(store.todayWords());
        EXPECT_EQ(store.todayWords()->rightNow, std::to_string(kWrites));
        EXPECT_GT(store.revision(), 0);
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
}  // namespace velmor
