// The guarded settings read and the runner-mediated update, over the fake runner.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <fstream>

#include "Velmor/runner/VelmorJSONFile.h"
#include "tests/app/runner/RunnerTestSupport.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using Kind = VelmorJSONFile::Read::Kind;

std::string velmorJSONFileReadAll(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

class JSONFile : public ::testing::Test {
protected:
    void SetUp() override {
        data = dir.path().toStdString() + "/data";
        ::mkdir(data.c_str(), 0700);
        config = data + "/config.json";
        makeFile();
    }
    void env(const std::string& name, const std::string& value) { bridge.script[name] = value; }
    void makeFile(int followUpMs = 50, int maxFollowUps = VelmorJSONFile::kMaxFollowUps) {
        VelmorJSONFile::Deps d;
        d.runner = bridge.runner.get();
        d.folderTop = [this] { return bridge.top; };
        d.configData = [](const nlohmann::json& object, const std::string&) -> Result<std::string> {
            return object.dump(2) + "\n";
        };
        d.followUpMs = followUpMs;
        d.maxFollowUps = maxFollowUps;
        file = std::make_unique<VelmorJSONFile>(d);
        QObject::connect(file.get(), &VelmorJSONFile::written, [this] { ++reloads; });
    }

    QTemporaryDir dir;
    std::string data, config;
    test::Bridge bridge;
    std::unique_ptr<VelmorJSONFile> file;
    int reloads = 0;
};

TEST_F(JSONFile, ReadGuards) {
    EXPECT_EQ(VelmorJSONFile::read(config).kind, Kind::Missing);
    std::ofstream(config) << "\n";
    auto empty = VelmorJSONFile::read(config);
    EXPECT_EQ(empty.kind, Kind::Found);
    EXPECT_TRUE(empty.object.empty());
    std::ofstream(config) << "[1]";
    EXPECT_EQ(VelmorJSONFile::read(config).reason, "config.json is not valid JSON");
    // Nesting deep enough to exhaust the stack reads as unreadable; ordinary depth reads.
    std::ofstream(config) << "{\"a\":" << std::string(300000, '[') << std::string(300000, ']') << "}";
    EXPECT_EQ(VelmorJSONFile::read(config).reason, "config.json is not valid JSON");
    std::ofstream(config) << "{\"a\":" << std::string(30, '[') << std::string(30, ']') << "}";
    EXPECT_EQ(VelmorJSONFile::read(config).kind, Kind::Found);

    std::string exact = "{\"a\": \"" + std::string(VelmorJSONFile::kMaxBytes - 9, 'x') + "\"}";
    ASSERT_EQ(exact.size(), VelmorJSONFile::kMaxBytes);
    std::ofstream(config) << exact;
    EXPECT_EQ(VelmorJSONFile::read(config).kind, Kind::Found);
    std::ofstream(config) << exact << " ";
    EXPECT_EQ(VelmorJSONFile::read(config).reason, "config.json is over the size limit");

    std::ofstream(config) << "{}";
    const std::string second = data + "/second.json";
    ASSERT_EQ(::link(config.c_str(), second.c_str()), 0);
    EXPECT_EQ(VelmorJSONFile::read(config).reason,
              "config.json has a second name elsewhere on this computer (a hard link)");
    ::unlink(second.c_str());
    ::unlink(config.c_str());
    ASSERT_EQ(::symlink("/nowhere", config.c_str()), 0);
    EXPECT_EQ(VelmorJSONFile::read(config).reason, "config.json is a link to another file");

    const std::string linked = dir.path().toStdString() + "/linked";
    ASSERT_EQ(::symlink(data.c_str(), linked.c_str()), 0);
    EXPECT_EQ(VelmorJSONFile::read(linked + "/jobs.json").reason,
              "The folder holding jobs.json is a link to somewhere else");
    EXPECT_EQ(VelmorJSONFile::read(data).reason, "data is not a plain file");
}

TEST_F(JSONFile, DirectWriteWithoutAFolderAndRefusals) {
    std::optional<VelmorSettingResult> got;
    EXPECT_EQ(file->update(
                  config, false, [](nlohmann::json& o) { o["a"] = 1; }, [&](auto r) { got = r; }),
              std::nullopt);
    EXPECT_EQ(got, VelmorSettingResult::written());
    EXPECT_EQ(velmorJSONFileReadAll(config), "{\n  \"a\": 1\n}\n");
    EXPECT_FALSE(file->ownWrite(config));

    test::Bridge none(false);
    none.top = "/x";
    VelmorJSONFile::Deps d;
    d.runner = none.runner.get();
    d.folderTop = [&] { return none.top; };
    d.configData = [](const nlohmann::json& o, const std::string&) -> Result<std::string> {
        return o.dump();
    };
    VelmorJSONFile missing(d);
    EXPECT_EQ(missing.update(config, false, {}, {}),
              "The helper is not installed. Install it, then try again.");
    EXPECT_EQ(missing.update(config, true, [](nlohmann::json& o) { o["b"] = 2; }, {}), std::nullopt);
    EXPECT_EQ(nlohmann::json::parse(velmorJSONFileReadAll(config))["b"], 2);

    std::ofstream(config) << "[]";
    bridge.top = "/x";
    EXPECT_EQ(file->update(config, false, {}, {}),
              "config.json is not valid JSON, so nothing was changed. Fix it by hand, then try again.");
}

TEST_F(JSONFile, EditsStackWhileARunIsOnItsWay) {
    bridge.top = "/x";
    env("FAKE_SETTING", "written");
    env("FAKE_SETTING_SLEEP", "0.3");
    const std::string log = dir.path().toStdString() + "/sent";
    env("FAKE_SETTING_LOG", log);
    std::optional<VelmorSettingResult> first, second;
    file->update(
        config, false, [](nlohmann::json& o) { o["a"] = 1; }, [&](auto r) { first = r; });
    file->update(
        config, false, [](nlohmann::json& o) { o["b"] = 2; }, [&](auto r) { second = r; });
    EXPECT_TRUE(file->isPending(config));
    EXPECT_EQ((*file->visible(config))["b"], 2);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return second.has_value(); }, 15000));
    EXPECT_EQ(first, VelmorSettingResult::written());
    EXPECT_EQ(second, VelmorSettingResult::written());
    EXPECT_EQ(velmorJSONFileReadAll(log), "{  \"a\": 1}\n{  \"a\": 1,  \"b\": 2}\n");
    EXPECT_FALSE(file->isPending(config));
}

TEST_F(JSONFile, QueuedWriteIsFollowedThroughTheLedger) {
    bridge.top = "/x";
    env("FAKE_SETTING", "queued");
    const std::string at = QDateTime::currentDateTimeUtc().addSecs(5).toString(Qt::ISODate).toStdString();
    env("FAKE_REPLY_ledger___json",
        R"({"last": [{"job": "setting config.json", "status": "failed: disk full", "at": ")" + at +
            R"("}]})");
    std::vector<VelmorSettingResult> heard;
    file->update(
        config, false, [](nlohmann::json& o) { o["a"] = 1; }, [&](auto r) { heard.push_back(r); });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return heard.size() >= 2; }, 15000));
    EXPECT_EQ(heard[0], VelmorSettingResult::queued());
    EXPECT_EQ(heard[1], VelmorSettingResult::failed("failed: disk full"));
    EXPECT_FALSE(file->isPending(config));
}

TEST_F(JSONFile, OldLedgerEntriesDoNotCountAndTheFollowUpGivesUpAsFailed) {
    bridge.top = "/x";
    env("FAKE_SETTING", "queued");
    const std::string at = QDateTime::currentDateTimeUtc().addSecs(-3).toString(Qt::ISODate).toStdString();
    env("FAKE_REPLY_ledger___json",
        R"({"last": [{"job": "setting config.json", "status": "applied", "at": ")" + at + R"("}]})");
    makeFile(0, 3);
    std::vector<VelmorSettingResult> heard;
    file->update(
        config, false, [](nlohmann::json& o) { o["a"] = 1; }, [&](auto r) { heard.push_back(r); });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return heard.size() >= 2; }, 30000));
    EXPECT_EQ(heard[1], VelmorSettingResult::failed("Velmor could not confirm the change."));
    // Told as failed: the change no longer shows as if it were in the file.
    EXPECT_FALSE(file->isPending(config));
    const auto shown = file->visible(config);
    EXPECT_TRUE(!shown || !shown->contains("a"));
}

TEST_F(JSONFile, QueuedWriteThatShowsInTheFileIsWritten) {
    bridge.top = "/x";
    std::ofstream(config) << "{\"keep\": true}";
    env("FAKE_SETTING", "queued");
    std::vector<VelmorSettingResult> heard;
    file->update(
        config, false, [](nlohmann::json& o) { o["a"] = 1; }, [&](auto r) { heard.push_back(r); });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return heard.size() == 1; }, 15000));
    // A hand edit of another key is not our write landing. Two follow-ups later (one may have
    // been on its way) the file has been read since the edit.
    std::ofstream(config) << "{\"keep\": false}";
    const int launched = bridge.launches;
    VELMOR_WAIT_TRUE(bridge.launches >= launched + 2, 15000);
    EXPECT_EQ(heard.size(), 1u);
    // The runner applies the change and also changes another key.
    std::ofstream(config) << "{\"keep\": false, \"a\": 1}";
    ASSERT_TRUE(::velmor::test::waitFor([&] { return heard.size() == 2; }, 15000));
    EXPECT_EQ(heard[1], VelmorSettingResult::written());
    EXPECT_EQ(reloads, 1);
}

TEST_F(JSONFile, WrittenAnswerRemembersTheOwnWrite) {
    bridge.top = "/x";
    std::ofstream(config) << "{\"a\": 1}";
    env("FAKE_SETTING", "written");
    std::optional<VelmorSettingResult> got;
    file->update(
        config, false, [](nlohmann::json& o) { o["a"] = 2; }, [&](auto r) { got = r; });
    ASSERT_TRUE(::velmor::test::waitFor([&] { return got.has_value(); }, 15000));
    auto own = file->ownWrite(config);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->bytes, "{\"a\": 1}");
    EXPECT_GT(own->until, QDateTime::currentDateTimeUtc());
}

}  // namespace
}  // namespace velmor
