// The opt-in report the end-to-end test clicks by: the open island's buttons with their screen
// rectangles, rewritten only when something changed.

#include <gtest/gtest.h>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "Velmor/core/FakeClock.h"
#include "Velmor/island/IslandGeometryReport.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "tests/app/island/FakeIslandBoard.h"
#include "tests/app/island/QuietNeighbours.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(IslandGeometryReport, ListsTheOpenCardsButtonsWithTheirScreenRectangles) {
    char tmpl[] = "/tmp/velmor-report-XXXXXX";
    const std::string folder = ::mkdtemp(tmpl);
    FakeClock clock;
    VelmorIsland island;
    VelmorNotch notch{island};
    test::FakeIslandBoard board;
    IslandNeighbours neighbours{test::quietNeighbours()};
    IslandWindowController window{IslandContext{island, board, neighbours, clock, notch}, IslandDesktop{}};
    // Not asked for: nothing runs.
    ::unsetenv(IslandGeometryReport::kVariable);
    EXPECT_EQ(IslandGeometryReport::startIfAsked(window.panel(), island), nullptr);

    IslandGeometryReport report(window.panel(), island, folder);
    board.setApproval("a1");
    test::drainEvents();
    clock.advance(2);
    VELMOR_WAIT_TRUE(!window.panel()->animating(), 5000);  // a frame drew the settled island
    report.write();
    const auto json = nlohmann::json::parse(readAll(folder + "/island.json"));
    EXPECT_EQ(json["mode"], "expanded");
    EXPECT_EQ(json["view"], "card");
    const QPushButton* allow = window.panel()->findChild<QPushButton*>("allowButton");
    ASSERT_NE(allow, nullptr);
    const QPoint at = allow->mapToGlobal(QPoint(0, 0));
    bool found = false, deny = false;
    for (const auto& b : json["buttons"]) {
        if (b["name"] == "allowButton") {
            found = true;
            EXPECT_EQ(b["x"], at.x());
            EXPECT_EQ(b["y"], at.y());
            EXPECT_EQ(b["w"], allow->width());
            EXPECT_EQ(b["h"], allow->height());
        }
        deny = deny || b["text"] == "Deny";
    }
    EXPECT_TRUE(found) << json.dump();
    EXPECT_TRUE(deny) << json.dump();
    EXPECT_TRUE(std::filesystem::exists(folder + "/island.png"));

    // Unchanged: the picture is not made again, but the report is, stamped later, so a test can
    // tell a report made after it read the screen.
    std::filesystem::remove(folder + "/island.png");
    const double before = json["at"].get<double>();
    report.write();
    EXPECT_FALSE(std::filesystem::exists(folder + "/island.png"));
    const auto again = nlohmann::json::parse(readAll(folder + "/island.json"));
    EXPECT_GT(again["at"].get<double>(), before);
    EXPECT_EQ(again["buttons"], json["buttons"]);

    // Asked for the words of every window: the answer carries the ask's token, and the ask goes.
    {
        std::ofstream ask(folder + "/ask-texts");
        ask << "token-1\n";
    }
    report.write();
    EXPECT_FALSE(std::filesystem::exists(folder + "/ask-texts"));
    const auto texts = nlohmann::json::parse(readAll(folder + "/texts.json"));
    EXPECT_EQ(texts["ask"], "token-1");
    bool denyBox = false;
    for (const auto& w : texts["windows"])
        for (const auto& b : w["boxes"])
            denyBox = denyBox || (b["text"] == "Deny" && b["w"].get<int>() > 0 && b["px"].get<int>() > 0);
    EXPECT_TRUE(denyBox) << texts.dump();
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace velmor
