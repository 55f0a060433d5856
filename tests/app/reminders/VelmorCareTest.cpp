/*
 * Checks how the care settings are read, put into words, written and logged. Reads go through
 * value(), settings() and isOn(), which lay stored entries over built-in defaults, and rule() and
 * moment() turn the result into a sentence or a character moment. Writes go through set(), which
 * hands an edit to a Change supplied by the caller and passes the outcome to a problem callback,
 * so the tests can keep the config as a json object in memory. The log test swaps the installed
 * app log for its own and must put the old one back before it reads the file.
 */
#include "Velmor/reminders/VelmorCare.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <fstream>
#include <sstream>

#include "Velmor/core/AppLog.h"

namespace velmor {
namespace {

using json = nlohmann::json;

TEST(VelmorCare, DefaultsFillEveryGap) {
    for (const json& config :
         {json::object(), json::parse(R"({"care": 7})"), json::parse(R"({"care": {}})")}) {
        for (const auto& item : VelmorCare::order()) {
            const bool on = item == "water" || item == "stand" || item == "eyes" || item == "break";
            EXPECT_EQ(VelmorCare::isOn(item, config), on) << item << " in " << config.dump();
        }
    }
    // Each entry is odd in its own way: an extra key, a number stored as text, a null time, a
    // switch stored as text, and a null at the top level.
    const json stored =
        json::parse(R"({"care": {"water": {"on": false, "extra": 1}, "eyes": {"every_minutes": "30"},
        "lunch": {"from": null}, "stand": {"on": "yes"}, "gap_minutes": null}})");
    // settings() returns the keys that have a default and no others: "extra" is dropped, the
    // stored false wins, and every_minutes is filled in as 90.
    EXPECT_EQ(VelmorCare::settings("water", stored), json::parse(R"({"on": false, "every_minutes": 90})"));
    EXPECT_FALSE(VelmorCare::isOn("stand", stored)) << "a switch that is no Boolean is off";
    EXPECT_EQ(VelmorCare::value("gap_minutes", stored), std::optional<json>(nullptr))
        << "a stored null counts";
    EXPECT_EQ(VelmorCare::value("gap_minutes", json::object()), std::optional<json>(20));
    // An unknown name gives nullopt, which differs from the stored null above: that one is an
    // optional holding a json null.
    EXPECT_EQ(VelmorCare::value("nothing", json::object()), std::nullopt);
    // gap_minutes is a single value beside the items, so asking for its settings gives an empty
    // object, not an error.
    EXPECT_EQ(VelmorCare::settings("gap_minutes", stored), json::object());

    struct Case {
        const char* item;
        std::string rule;
    } cases[] = {
        {"water", "Every 90 minutes at the computer."},  // defaults, not the stored switch
        {"eyes", "Every 0 minutes on the screen without a pause."},
        {"lunch", "Once between  and 14:30."},
        {"stand", "After 60 minutes at the computer without a pause."},
        {"break", "After 120 minutes of focus without a pause."},
        {"walk", "Once between 15:00 and 18:00, after 180 min at the computer today."},
        {"wind-down", "Once from 22:00."},
        {"prayer", "Pick your city below."},
        {"unknown", ""},
    };
    // rule() works on merged settings. The text "30" for eyes is not converted and reads as 0, and
    // the null start of lunch becomes an empty string, which leaves two spaces in a row. An item
    // that is off keeps its sentence.
    for (const auto& c : cases)
        EXPECT_EQ(VelmorCare::rule(c.item, VelmorCare::settings(c.item, stored)), c.rule) << c.item;
}

TEST(VelmorCare, DefaultLinesIgnoreStoredValues) {
    struct Case {
        const char* item;
        bool on;
        const char* line;
    } cases[] = {
        {"water", true, "Default: on, every 90 min."},
        {"stand", true, "Default: on, after 60 min."},
        {"eyes", true, "Default: on, every 45 min."},
        {"break", true, "Default: on, after 120 min."},
        {"walk", false, "Default: off, 15:00 to 18:00."},
        {"lunch", false, "Default: off, 12:30 to 14:30."},
        {"wind-down", false, "Default: off, from 22:00."},
        {"prayer", false, "Default: off."},
        {"unknown", true, "Default: on."},
    };
    // The on or off word comes from the argument and the rest from the item, so an unknown name
    // still gets "Default: on." with nothing after it.
    for (const auto& c : cases) EXPECT_EQ(VelmorCare::defaultLine(c.item, c.on), c.line) << c.item;
}

TEST(VelmorCare, SetWritesOneKeyAndLogsIt) {
    json config = json::parse(R"({"other": 1, "care": 5})");
    std::vector<std::optional<std::string>> problems;
    // Runs the edit at once on the local config. A return of nullopt means the write succeeded; a
    // string is the reason it was refused.
    VelmorCare::Change change = [&](std::function<void(json&)> edit) -> std::optional<std::string> {
        edit(config);
        return std::nullopt;
    };
    auto problem = [&](std::optional<std::string> p) { problems.push_back(p); };
    EXPECT_EQ(VelmorCare::set(change, problem, "water", "on", json(false)), std::nullopt);
    EXPECT_EQ(config, json::parse(R"({"other": 1, "care": {"water": {"on": false}}})"))
        << "a care that is no object";
    EXPECT_FALSE(VelmorCare::isOn("water", config));
    // A write without a value removes the key, so the default applies again and water reads as on.
    VelmorCare::set(change, problem, "water", "on", std::nullopt);
    EXPECT_EQ(config["care"]["water"], json::object()) << "the item stays, empty";
    EXPECT_TRUE(VelmorCare::isOn("water", config));
    // A write without a key puts the value directly under "care", not inside an item.
    VelmorCare::set(change, problem, "gap_minutes", std::nullopt, json(30));
    EXPECT_EQ(VelmorCare::value("gap_minutes", config), std::optional<json>(30));
    // The callback runs after a success too, with nullopt, so three writes leave three empty
    // entries.
    EXPECT_EQ(problems, (std::vector<std::optional<std::string>>(3, std::nullopt)));

    const json before = config;
    // Refuses without running the edit, so the config must still equal its copy. The reason has to
    // reach both the return value and the callback.
    VelmorCare::Change refuse = [](std::function<void(json&)>) -> std::optional<std::string> {
        return std::string("Choose your Velmor folder first.");
    };
    EXPECT_EQ(VelmorCare::set(refuse, problem, "water", "on", json(true)),
              std::optional<std::string>("Choose your Velmor folder first."));
    EXPECT_EQ(problems.back(), std::optional<std::string>("Choose your Velmor folder first."));
    EXPECT_EQ(config, before);

    // plain() puts a space after the comma, which the json library's compact dump() does not, and
    // it gives a string without quotes.
    EXPECT_EQ(VelmorCare::plain(json::parse(R"(["call", "focus"])")), R"(["call", "focus"])");
    EXPECT_EQ(VelmorCare::plain(json(true)), "true");
    EXPECT_EQ(VelmorCare::plain(json("Cairo, EG")), "Cairo, EG");
}

TEST(VelmorCare, AMomentOnlyForAnItemThatIsOnAndHasOne) {
    const json config = json::parse(R"({"care": {"water": {"on": false}, "walk": {"on": true},
        "lunch": {"on": true}, "wind-down": {"on": true}, "stand": {"on": "yes"}}})");
    struct Case {
        const char* item;
        json config;
        std::optional<VelmorMoment> moment;
    } cases[] = {
        {"water", json::object(), VelmorMoment::Water},  // on by default
        {"eyes", json::object(), VelmorMoment::Rest},
        {"break", json::object(), VelmorMoment::Rest},
        {"wind-down", json::object(), std::nullopt},  // off by default
        {"water", config, std::nullopt},
        {"walk", config, VelmorMoment::Rest},
        {"wind-down", config, VelmorMoment::WindDown},
        {"stand", config, std::nullopt},  // a switch that is no Boolean is off
        {"lunch", config, std::nullopt},  // on, but lunch has no moment
        {"Water", json::object(), std::nullopt},
        {"unknown", json::object(), std::nullopt},
    };
    // Names match by exact case, so "Water" has no moment although "water" does.
    for (const auto& c : cases)
        EXPECT_EQ(VelmorCare::moment(c.item, c.config), c.moment) << c.item << " in " << c.config.dump();
}

// Where the person lives is theirs: the log says a place was chosen, never which one.
TEST(VelmorCare, TheLogNamesNoChosenPlace) {
    QTemporaryDir dir;
    // Held so the log installed before this test can be put back.
    const auto before = installedAppLog();
    installAppLog(std::make_shared<AppLogWriter>(dir.filePath("logs").toStdString()));
    json config = json::object();
    const VelmorCare::Change change = [&](std::function<void(json&)> edit) -> std::optional<std::string> {
        edit(config);
        return std::nullopt;
    };
    const auto ignore = [](std::optional<std::string>) {};
    VelmorCare::set(change, ignore, "prayer", std::string("city"), json("Tromsø, Norway"));
    VelmorCare::set(change, ignore, "prayer", std::string("place"), json({{"lat", 69.6}, {"lon", 18.9}}));
    VelmorCare::set(change, ignore, "water", std::string("every_minutes"), json(45));
    installAppLog(before);  // the test's writer ends here and writes what it holds

    std::ifstream in(dir.filePath("logs/qd.log").toStdString());
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_EQ(config["care"]["prayer"]["city"], "Tromsø, Norway") << "the value itself is kept";
    // The search covers the whole log, so the coordinates written under "place" are checked as
    // well as the city.
    for (const char* secret : {"Tromsø", "Norway", "69.6", "18.9"})
        EXPECT_EQ(log.str().find(secret), std::string::npos) << secret << " in " << log.str();
    EXPECT_NE(log.str().find("Velmor care: prayer.city = (a place)"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("Velmor care: water.every_minutes = 45"), std::string::npos) << log.str();
}

}  // namespace
}  // namespace velmor
