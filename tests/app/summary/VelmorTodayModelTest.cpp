// The Today model with a fake runner and clock: loading pages, one run at a time, how a run's end
// reads, and when the Today page is rewritten by itself.
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QTemporaryDir>

#include <filesystem>
#include <fstream>

#include "Velmor/core/FakeClock.h"
#include "Velmor/summary/VelmorStore.h"
#include "Velmor/summary/VelmorTodayModel.h"
#include "platform/watch/FakeFileWatch.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Target = VelmorTodayTarget;

struct Run {
    std::vector<std::string> args;
    RunnerLineCallback onLine;
    RunnerDoneCallback onDone;
};

struct ModelFixture {
    QTemporaryDir tmp;
    std::string top = fs::canonical(tmp.path().toStdString()).string();
    std::string data = top + "/data";
    std::string folder = data + "/.summary";
    FakeClock clock;
    FakeFileWatch* watch = nullptr;
    std::chrono::system_clock::time_point now = *VelmorToday::internetTime("2026-12-16T08:00:00Z");
    std::vector<Run> runs;
    bool canStart = true;
    bool ready = true;
    std::vector<VelmorTodayModel::Moment> moments;
    std::vector<std::string> logs;
    int daysWritten = 0;
    std::unique_ptr<VelmorStore> store;
    std::unique_ptr<VelmorTodayModel> model;

    ModelFixture() {
        fs::create_directories(folder);
        VelmorStore::Deps s;
        s.top = [this] { return std::optional<std::string>(top); };
        s.data = [this] { return std::optional<std::string>(data); };
        s.makeWatch = [this] {
            auto w = std::make_unique<FakeFileWatch>();
            watch = w.get();
            return w;
        };
        s.clock = &clock;
        s.wallNow = [this] { return now; };
        store = std::make_unique<VelmorStore>(std::move(s));
        store->start();

        VelmorTodayModel::Deps m;
        m.store = store.get();
        m.clock = &clock;
        m.wallNow = [this] { return now; };
        m.root = [this] { return store->velmorRoot(); };
        m.run = [this](const auto& args, auto, RunnerLineCallback onLine, RunnerDoneCallback onDone, auto) {
            if (!canStart) return false;
            runs.push_back({args, std::move(onLine), std::move(onDone)});
            return true;
        };
        m.route = [] { return VelmorRoute::ClaudeLogin; };
        m.runnerReady = [this] { return ready; };
        m.writeDay = [this] { ++daysWritten; };
        m.play = [this](VelmorTodayModel::Moment moment) { moments.push_back(moment); };
        m.log = [this](const std::string& line) { logs.push_back(line); };
        model = std::make_unique<VelmorTodayModel>(std::move(m));
    }
    void write(const std::string& name, const std::string& text) {
        std::ofstream(folder + "/" + name + ".tmp") << text;
        fs::rename(folder + "/" + name + ".tmp", folder + "/" + name);
    }
    // The runner rewrote the folder: one delivery, then the model's queued reactions.
    void changed() {
        watch->fire(folder);
        clock.advance(0);
        QCoreApplication::processEvents();
    }
    void end(int status) {
        VelmorRunnerEnding e;
        e.status = status;
        runs.back().onDone(e);
    }
    // `note` adds an event of another kind, so the summary differs while the report stays.
    std::string summaryWithReport(const std::string& at, const std::string& line = "report 12 landed",
                                  const std::string& note = "") {
        return R"({"version":1,"recent":[{"kind":"report-landed","line":")" + line + R"(","at":")" + at +
               R"("})" + (note.empty() ? "" : R"(,{"kind":"note","line":")" + note + R"("})") + "]}";
    }
};

TEST(VelmorTodayModel, LoadsPagesAndTracksMissingOnes) {
    ModelFixture f;
    f.write("today.md", "<!-- written 08:40 2026-12-16 -->\r\n# Today\r\nline\rnext");
    f.model->appear();
    f.model->appear();
    EXPECT_EQ(f.daysWritten, 2);
    ASSERT_TRUE(f.model->day());
    EXPECT_EQ(f.model->day()->head.body, "# Today\nline\nnext");
    EXPECT_TRUE(f.model->day()->head.written);

    f.model->load(Target::forTask("t1"));
    EXPECT_TRUE(f.model->missing().count(Target::forTask("t1")));
    EXPECT_FALSE(f.model->page(Target::forTask("t1")));
    f.write("task-t1.md", "story");
    f.changed();
    ASSERT_TRUE(f.model->page(Target::forTask("t1")));
    EXPECT_FALSE(f.model->missing().count(Target::forTask("t1")));

    // Ids that could name another file never reach the disk.
    std::ofstream(f.data + "/secret.md") << "x";
    for (const char* id : {"../secret", "a/b", ".hidden", "", "x y"}) {
        f.model->load(Target::forTask(id));
        EXPECT_FALSE(f.model->page(Target::forTask(id))) << id;
    }
    // A page that links out of the data folder reads as missing.
    QTemporaryDir outside;
    std::ofstream(outside.filePath("today.md").toStdString()) << "elsewhere";
    fs::remove(f.folder + "/today.md");
    fs::create_symlink(outside.filePath("today.md").toStdString(), f.folder + "/today.md");
    f.model->load(Target::day());
    EXPECT_FALSE(f.model->day());
    EXPECT_TRUE(f.model->missing().count(Target::day()));
}

TEST(VelmorTodayModel, OneRunAtATimeAndHowItEnds) {
    ModelFixture f;
    f.model->appear();
    f.model->refresh(Target::day());
    ASSERT_EQ(f.runs.size(), 1u);
    EXPECT_EQ(f.runs[0].args, (std::vector<std::string>{"skill", "today"}));
    f.model->refresh(Target::forTask("t1"));
    EXPECT_EQ(f.runs.size(), 1u);

    // Exit 0 after a refusal is a failure, not a success.
    f.runs[0].onLine("velmor-runner: REFUSED no folder");
    f.write("today.md", "<!-- written 08:40 2026-12-16 -->\nnew words");
    f.end(0);
    EXPECT_EQ(f.model->failure().at(Target::day()), "Refused by the runner: no folder");
    EXPECT_TRUE(f.model->day());
    EXPECT_EQ(f.moments, (std::vector<VelmorTodayModel::Moment>{VelmorTodayModel::Moment::Failed}));

    // A stray ending changes nothing.
    f.end(1);
    EXPECT_EQ(f.model->failure().at(Target::day()), "Refused by the runner: no folder");

    // Task page: --for=ID, no stage moment.
    f.model->refresh(Target::forTask("t-1.a"));
    EXPECT_EQ(f.runs.back().args, (std::vector<std::string>{"skill", "today", "--for=t-1.a"}));
    f.end(0);
    EXPECT_FALSE(f.model->failure().count(Target::forTask("t-1.a")));
    EXPECT_EQ(f.moments.size(), 1u);

    // A kill nobody asked for names the signal; a stop the user asked for reads "Stopped.".
    f.model->refresh(Target::day());
    f.end(137);
    EXPECT_EQ(f.model->failure().at(Target::day()), "It was ended by SIGKILL before it finished.");
    f.model->refresh(Target::day());
    f.model->stop();
    f.end(143);
    EXPECT_EQ(f.model->failure().at(Target::day()), "Stopped.");
    EXPECT_EQ(f.moments.size(), 2u);
    // A run that ends well after a stop was asked has no failure and plays nothing.
    f.model->refresh(Target::day());
    f.model->stop();
    f.end(0);
    EXPECT_FALSE(f.model->failure().count(Target::day()));
    EXPECT_EQ(f.moments.size(), 2u);

    // The wrong key on the login route stops the run and says why.
    f.model->refresh(Target::day());
    f.runs.back().onLine(
        R"({"type":"system","subtype":"init","session_id":"s","apiKeySource":"ANTHROPIC_API_KEY","model":"m"})");
    f.end(143);
    EXPECT_EQ(
        f.model->failure().at(Target::day()),
        "Stopped: Claude Code said it was using an API key (ANTHROPIC_API_KEY), not your Claude login.");

    // The runner cannot start at all.
    f.canStart = false;
    f.model->refresh(Target::day());
    EXPECT_FALSE(f.model->running());
    EXPECT_EQ(f.model->failure().at(Target::day()), "The helper could not be started.");
    // Not ready: nothing starts.
    f.canStart = true;
    f.ready = false;
    const auto before = f.runs.size();
    f.model->refresh(Target::day());
    EXPECT_EQ(f.runs.size(), before);
}

TEST(VelmorTodayModel, RewritesByItselfOncePerReportAndAtMostEvery600Seconds) {
    ModelFixture f;
    f.write("today.md", "<!-- written 08:00 2026-12-16 -->\nwords");
    f.model->appear();
    const auto written = *f.model->day()->head.written;
    const auto at = [&](std::chrono::seconds after) {
        const auto t = std::chrono::system_clock::to_time_t(written + after);
        std::tm utc{};
        gmtime_r(&t, &utc);
        char buf[32];
        std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
        return std::string(buf);
    };
    // 59 s after the page: nothing.
    f.write("summary.json", f.summaryWithReport(at(59s)));
    f.changed();
    EXPECT_TRUE(f.runs.empty());
    // 120 s after: one automatic rewrite.
    f.write("summary.json", f.summaryWithReport(at(120s)));
    f.changed();
    ASSERT_EQ(f.runs.size(), 1u);
    f.end(0);
    // Another change with the same event starts none, even after 600 s.
    f.now += 700s;
    f.write("summary.json", f.summaryWithReport(at(120s), "report 12 landed", "more"));
    f.changed();
    EXPECT_EQ(f.runs.size(), 1u);
    // A new report 599 s after the last run: nothing yet; once 600 s have passed, it runs.
    f.model->refresh(Target::day());
    f.end(0);
    f.now += 599s;
    f.write("summary.json", f.summaryWithReport(at(300s), "another"));
    f.changed();
    EXPECT_EQ(f.runs.size(), 2u);
    f.now += 1s;
    f.write("summary.json", f.summaryWithReport(at(300s), "another", "more"));
    f.changed();
    EXPECT_EQ(f.runs.size(), 3u);
}

TEST(VelmorTodayModel, NoWrittenStampNoAutomaticRewrite) {
    ModelFixture f;
    f.write("today.md", "no head");
    f.model->appear();
    f.write("summary.json", f.summaryWithReport("2099-01-01T00:00:00Z"));
    f.changed();
    EXPECT_TRUE(f.runs.empty());
}

}  // namespace
}  // namespace velmor
