#include "Velmor/folder/VelmorConfig.h"

#include <QTest>
#include <QTimer>
#include <fstream>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>

#include "Velmor/core/GrantsAccess.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "tests/app/folder/FolderFixture.h"
#include "tests/support/DirectConfigFile.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using nlohmann::json;

// Reads through the real guarded reader; writes can be refused or queued like the runner's.
class FakeWriter : public DirectConfigFile {
public:
    // A queued object hides the file, so readers see the new value before it reaches the disk.
    std::optional<json> visible(const std::string& path) override {
        if (pending) return *pending;
        return DirectConfigFile::visible(path);
    }
    bool isPending(const std::string&) override { return pending.has_value(); }
    // A returned sentence means the change was refused: neither edit nor done has run. Returning
    // nullopt means it was accepted, and the result comes later through done.
    std::optional<std::string> update(const std::string& path, bool direct, const Edit& edit,
                                      Completion done) override {
        lastDirect = direct;
        if (refusal) return refusal;
        if (!queue) return DirectConfigFile::update(path, direct, edit, done);
        // Edits stack on the queued object, so a second change keeps the first. With nothing
        // queued and nothing readable, the edit starts from an empty object.
        json object = pending ? *pending : DirectConfigFile::visible(path).value_or(json::object());
        edit(object);
        pending = object;
        // Kept so a test can play the runner and report the final outcome by hand. A later queued
        // change replaces it.
        waiter = done;
        // Queued is reported on a later turn of the event loop, after update has returned, so the
        // saved line needs a settle first.
        QTimer::singleShot(0, [done] { done(Outcome::Queued, {}); });
        return std::nullopt;
    }
    std::optional<std::string> refusal;
    bool queue = false;
    bool lastDirect = false;
    std::optional<json> pending;
    Completion waiter;
};

// Holds the application's own copy of two grant keys in a map. A key absent from it has no value,
// and setting nullopt removes it.
class FakeGrants : public GrantsAccess {
public:
    bool isGrantKey(const std::string& key) const override {
        return key == "repos_depth" || key == "read_calendar";
    }
    std::optional<json> value(const std::string& key) const override {
        auto it = copy.find(key);
        if (it == copy.end()) return std::nullopt;
        return it->second;
    }
    void set(const std::string& key, const std::optional<json>& v) override {
        if (v)
            copy[key] = *v;
        else
            copy.erase(key);
    }
    std::map<std::string, json> copy;
};

class VelmorConfigTest : public test::FolderFixture {
protected:
    void SetUp() override {
        FolderFixture::SetUp();
        user = makeFolder(root + "/User",
                          R"({"b": 1, "a": 7.9, "t": true, "one": 1, "two": 2, "repos_depth": 5})");
        folder = std::make_unique<VelmorFolder>(settings.get(), root + "/support", home, PanelRun{});
        config = std::make_unique<VelmorConfig>(folder.get(), &files, &grants);
        places = std::make_unique<VelmorPlaces>(folder.get(), settings.get(), &files, *config, home, nullptr,
                                                PanelRun{});
        // Connected before use, so that the very first switch already reaches places and loads the
        // config.
        QObject::connect(folder.get(), &VelmorFolder::switched, places.get(), &VelmorPlaces::reload);
        folder->use(user, false, std::nullopt);
        settle();
    }
    static void settle() { test::drainEvents(); }
    std::string configFile() const { return user + "/data/config.json"; }

    std::string user;
    // The fakes are declared before the objects that hold pointers to them, so they are destroyed
    // after those objects.
    FakeWriter files;
    FakeGrants grants;
    std::unique_ptr<VelmorFolder> folder;
    std::unique_ptr<VelmorConfig> config;
    std::unique_ptr<VelmorPlaces> places;
};

TEST_F(VelmorConfigTest, IntegersOutsideTheSignedRangeAreUnreadable) {
    // "edge" is 2^63 - 1 and "over" is one more. "big" is 2^64 - 1, which the JSON library can
    // hold as unsigned; a plain cast to long long would turn it into -1, so it must come back as
    // no value instead.
    std::ofstream(configFile(), std::ios::trunc)
        << R"({"big": 18446744073709551615, "edge": 9223372036854775807, "over": 9223372036854775808,
               "low": -9223372036854775808})";
    places->reload();
    settle();
    config->reload();
    EXPECT_EQ(config->intValue("big"), std::nullopt);
    EXPECT_EQ(config->intValue("over"), std::nullopt);
    EXPECT_EQ(config->intValue("edge"), std::numeric_limits<long long>::max());
    EXPECT_EQ(config->intValue("low"), std::numeric_limits<long long>::min());
}

TEST_F(VelmorConfigTest, FollowsPlacesReloadsAndAnswersTypedLookups) {
    EXPECT_GT(config->revision(), 0);
    // 7.9 is cut to 7 and true counts as 1. In the other direction 1 reads as true, but 2 is
    // neither true nor false and gives no value.
    EXPECT_EQ(config->intValue("a"), 7);
    EXPECT_EQ(config->intValue("t"), 1);
    EXPECT_EQ(config->boolValue("one"), true);
    EXPECT_EQ(config->boolValue("two"), std::nullopt);
    EXPECT_EQ(config->boolValue("missing"), std::nullopt);
    // A grant key is answered from the application's copy, not the file.
    EXPECT_EQ(config->intValue("repos_depth"), std::nullopt);
    grants.copy["repos_depth"] = 2;
    EXPECT_EQ(config->intValue("repos_depth"), 2);
    const int before = config->revision();
    places->reload();
    settle();
    // One reload of places must raise the revision by exactly one.
    EXPECT_EQ(config->revision(), before + 1);
}

TEST_F(VelmorConfigTest, TheUsersNameIsTakenOnlyAsAString) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {R"({"user_name": "Ada"})", "Ada"},
        {R"({"user_name": 7})", std::nullopt},
        {R"({"user_name": null})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& [text, want] : cases) {
        SCOPED_TRACE(text);
        std::ofstream(configFile(), std::ios::trunc) << text;
        // Reads the file at once, so no settle is needed here, unlike a reload through places.
        config->reload();
        EXPECT_EQ(config->userName(), want);
    }
}

TEST_F(VelmorConfigTest, SetWritesInTheFilesOrderAndRemovesWithDefault) {
    config->set("week_ends", json("friday"));
    EXPECT_FALSE(config->problem());
    EXPECT_FALSE(files.lastDirect);
    // nlohmann::json sorts its keys, so a plain dump would put "a" before "b". The expected text
    // keeps the file's own order, leaves 7.9 as it was and adds the new key last.
    EXPECT_EQ(
        read(configFile()),
        "{\n  \"b\": 1,\n  \"a\": 7.9,\n  \"t\": true,\n  \"one\": 1,\n  \"two\": 2,\n  \"repos_depth\": 5,\n"
        "  \"week_ends\": \"friday\"\n}\n");
    // Setting nullopt takes the key out of the file rather than writing null, and the earlier
    // week_ends stays.
    config->set("b", std::nullopt);
    EXPECT_FALSE(json::parse(read(configFile())).contains("b"));
    EXPECT_EQ(config->values().at("week_ends"), "friday");
}

TEST_F(VelmorConfigTest, RefusesWithoutAFolderAndInTheDemo) {
    // The demo folder has a valid config.json, so the refusal comes from its being the demo. A
    // direct change is refused as well, and the file keeps its bytes.
    folder->useDemo(makeFolder(root + "/support/Zazo", "{}"));
    const std::string demoBefore = read(root + "/support/Zazo/data/config.json");
    config->set("x", json(1));
    EXPECT_EQ(config->problem(), "Choose your Velmor folder first.");
    EXPECT_EQ(config->change(true, [](json&) {}), "Choose your Velmor folder first.");
    EXPECT_EQ(read(root + "/support/Zazo/data/config.json"), demoBefore);
}

TEST_F(VelmorConfigTest, GrantKeySetsTheCopyEvenWhenTheFileWriteIsRefused) {
    files.refusal = "The helper is not installed. Install it, then try again.";
    // The user's switch takes effect in the copy although the file keeps the old value, so the
    // message explains the mismatch before giving the writer's reason. A plain key has no copy, so
    // its message is the reason alone.
    config->set("read_calendar", json(true));
    EXPECT_EQ(grants.copy["read_calendar"], true);
    EXPECT_EQ(config->problem(),
              "Velmor goes by your switch, but config.json still says otherwise: "
              "The helper is not installed. Install it, then try again.");
    config->set("plain", json(1));
    EXPECT_EQ(config->problem(), "The helper is not installed. Install it, then try again.");
}

TEST_F(VelmorConfigTest, QueuedWriteShowsTheSavedLineAndTheNewValueUntilApplied) {
    files.queue = true;
    EXPECT_FALSE(config->change(false, [](json& o) { o["now_max_lines"] = 80; }));
    // The 80 comes from the pending object; config.json has not been touched.
    EXPECT_EQ(config->values().at("now_max_lines"), 80);
    settle();
    EXPECT_EQ(config->savedLine(), "Saved. It takes effect when the current run finishes.");
    // A second change starts from the queued object.
    config->change(false, [](json& o) { o["x"] = 1; });
    EXPECT_EQ(files.pending->at("now_max_lines"), 80);
    settle();
    // The runner applies it: the next report clears the line.
    files.pending.reset();
    files.waiter(ConfigFileAccess::Outcome::Written, {});
    EXPECT_FALSE(config->savedLine());
}

TEST_F(VelmorConfigTest, FailedWriteReportsTheSentence) {
    files.queue = true;
    config->change(false, [](json& o) { o["x"] = 1; });
    settle();
    files.pending.reset();
    // A late failure replaces the saved line with the runner's sentence, though the change was
    // accepted at first.
    files.waiter(ConfigFileAccess::Outcome::Failed, "The runner did not confirm the setting write.");
    EXPECT_EQ(config->problem(), "The runner did not confirm the setting write.");
    EXPECT_FALSE(config->savedLine());
}

TEST_F(VelmorConfigTest, UnreadableFileNoticeClearsOnlyItself) {
    // An array parses as JSON, but the settings need an object at the top level, so this counts as
    // unreadable. Values become empty and changes are refused, which keeps the user's text for
    // repair by hand.
    write(configFile(), "[1]");
    config->reload();
    EXPECT_EQ(config->problem(),
              "config.json is not valid JSON. Settings shows the engine's defaults until it is fixed.");
    EXPECT_TRUE(config->values().empty());
    EXPECT_EQ(config->change(false, [](json&) {}),
              "config.json is not valid JSON, so nothing was changed. Fix it by hand, then try again.");
    write(configFile(), "{}");
    config->reload();
    EXPECT_FALSE(config->problem());

    write(configFile(), "[1]");
    config->reload();
    // FakeWriter refuses before reading the file, so its sentence replaces the notice about bad
    // JSON. Repairing the file must then leave that sentence standing, because a good reload
    // clears just its own notice.
    files.refusal = "Other sentence";
    config->set("k", json(1));
    files.refusal.reset();
    write(configFile(), "{}");
    config->reload();
    EXPECT_EQ(config->problem(), "Other sentence");
}

TEST_F(VelmorConfigTest, GuardedReadRefusesLinksAndHardLinks) {
    // The target holds a valid object, so both refusals below are about the link and not the
    // contents. The old name is removed each time because creating a link fails when the name
    // exists.
    write(root + "/elsewhere.json", "{}");
    std::filesystem::remove(configFile());
    std::filesystem::create_symlink(root + "/elsewhere.json", configFile());
    EXPECT_EQ(files.read(configFile()).status().message(), "config.json is a link to another file");
    std::filesystem::remove(configFile());
    std::filesystem::create_hard_link(root + "/elsewhere.json", configFile());
    EXPECT_EQ(files.read(configFile()).status().message(),
              "config.json has a second name elsewhere on this computer (a hard link)");
    std::filesystem::remove(configFile());
    EXPECT_EQ(files.read(configFile()).status().code(), Status::Code::NotFound);
    // A file with nothing but whitespace reads as an empty object, while a missing file is an
    // error.
    write(configFile(), " \n\t");
    EXPECT_TRUE(files.read(configFile())->empty());
}

// Rows are checked by position, so adding or moving one in the table breaks this test.
TEST(VelmorConfigLimits, TableHoldsTheFiveRowsInOrder) {
    const auto& rows = VelmorConfig::limitDefaults();
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].key, "now_max_lines");
    EXPECT_EQ(rows[4].key, "repos_depth");
    EXPECT_EQ(rows[4].high, 8);
}

}  // namespace
}  // namespace velmor
