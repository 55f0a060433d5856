/*
 * Feeds VelmorModels canned replies and checks which model a task ends up with on a given route.
 * Replies enter through take and takeOffered and choices through pick. Both are kept per route and
 * written to an INI file, from which a second instance must be able to restore them. The refresh
 * test covers the longer path: it asks a scripted runner and waits for the replies to arrive
 * before looking at the result.
 */
#include <gtest/gtest.h>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "Velmor/core/SettingsKeys.h"
#include "Velmor/runner/VelmorModels.h"
#include "tests/app/runner/RunnerTestSupport.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

// Mixes entries that survive decoding with ones that do not: a model without an id, an option
// without one, and a task that has nothing but its name. What remains is two models and one task
// with two options.
const char* kReply = R"({"route": "%s", "offered": true, "cost_line": "About list prices.",
  "models": [{"model": "big", "name": "Big Model 2"}, {"model": "small", "name": "Small Model 2", "level": "everyday"},
             {"name": "no id"}],
  "tasks": [{"task": "jobs", "recommended": "big", "why": "Care.",
             "models": [{"model": "big", "per_month_usd": 12.4}, {"model": "small", "per_month_usd": 0.004, "from": "measured"}, {"name": "x"}]},
            {"task": "answers"}]})";

// Puts the route where the two characters %s stand, so one text serves several routes. The marker
// has to be there: if find came back empty-handed, replace would throw out_of_range.
nlohmann::json reply(const std::string& route) {
    std::string text = kReply;
    text.replace(text.find("%s"), 2, route);
    return nlohmann::json::parse(text);
}

// The callbacks given to VelmorModels capture this. models is declared last so that it is
// destroyed first, while the settings, the bridge and the values those callbacks read still exist.
struct ModelsFixture {
    QTemporaryDir dir;
    QSettings settings{dir.filePath("Velmor.conf"), QSettings::IniFormat};
    test::Bridge bridge;
    VelmorRoute route = VelmorRoute::ClaudeLogin;
    VelmorModels::Folder folder;
    std::vector<std::string> logged;
    std::unique_ptr<VelmorModels> models;
    ModelsFixture() { make(); }
    void make() {
        models = std::make_unique<VelmorModels>(
            settings, *bridge.runner, [this] { return route; }, [this] { return folder; },
            [this](const std::string& t) { logged.push_back(t); });
    }
};

TEST(VelmorModels, DecodesAnAnswer) {
    auto a = VelmorModels::answer(reply("claude-login"));
    EXPECT_TRUE(a.offered);
    ASSERT_EQ(a.models.size(), 2u);
    EXPECT_EQ(a.models[0].name, "Big Model 2");
    ASSERT_EQ(a.tasks.size(), 1u);
    EXPECT_EQ(a.tasks[0].name, "jobs");
    ASSERT_EQ(a.tasks[0].options.size(), 2u);
    EXPECT_EQ(a.tasks[0].options[1].from, "measured");
    // An option that does not say where its price came from counts as an estimate.
    EXPECT_EQ(a.tasks[0].options[0].from, "estimate");
    // Neither a model without a name nor a bare number becomes an entry, and the number does not
    // make decoding throw.
    auto broken = nlohmann::json::parse(R"({"models": [{"model": "a"}, 3]})");
    EXPECT_TRUE(VelmorModels::answer(broken).models.empty());
}

TEST(VelmorModels, DefaultsPicksAndStaleModels) {
    ModelsFixture f;
    f.models->take(reply("claude-login"), VelmorRoute::ClaudeLogin);
    f.models->take(reply("anthropic-key"), VelmorRoute::AnthropicKey);
    EXPECT_EQ(f.models->model("jobs", VelmorRoute::ClaudeLogin), "big");
    // The same reply, recommending big, yields small here: the recommendation decides on the login
    // route but not on the key route.
    EXPECT_EQ(f.models->model("jobs", VelmorRoute::AnthropicKey), "small");
    EXPECT_FALSE(f.models->model("jobs", VelmorRoute::Openrouter));

    f.models->pick("small", "jobs", VelmorRoute::ClaudeLogin);
    EXPECT_EQ(f.models->model("jobs", VelmorRoute::ClaudeLogin), "small");
    EXPECT_EQ(f.logged.back(), "Velmor AI: jobs on claude-login uses small");
    // Going back to the default clears the stored pick instead of saving big. The route's own map
    // stays behind, empty; without it, at would throw.
    f.models->pick("big", "jobs", VelmorRoute::ClaudeLogin);
    EXPECT_TRUE(f.models->picks().at("claude-login").empty());

    f.models->pick("gone", "jobs", VelmorRoute::AnthropicKey);
    // A picked model that the answer does not list is passed over when choosing, yet the pick
    // itself stays stored.
    EXPECT_EQ(f.models->model("jobs", VelmorRoute::AnthropicKey), "small");
    EXPECT_EQ(f.models->picks().at("anthropic-key").at("jobs"), "gone");

    // Everything comes back after a restart.
    f.settings.sync();
    // A fresh instance over the same settings has taken no reply of its own, so both answers must
    // come from what was stored.
    f.make();
    EXPECT_EQ(f.models->answers().size(), 2u);
    EXPECT_EQ(f.models->picks().at("anthropic-key").at("jobs"), "gone");
}

TEST(VelmorModels, TaskOfARun) {
    using A = std::vector<std::string>;
    EXPECT_EQ(VelmorModels::task({"skill", "file-this"}), "capture");
    EXPECT_EQ(VelmorModels::task({"skill", "today"}), "jobs");
    EXPECT_EQ(VelmorModels::task({"job", "morning"}), "summaries");
    EXPECT_EQ(VelmorModels::task({"skill", "sessions"}), "jobs");
    EXPECT_EQ(VelmorModels::task(A{"skill"}), "jobs");
    EXPECT_EQ(VelmorModels::task(A{"act"}), "jobs");
    EXPECT_EQ(VelmorModels::task(A{"ask"}), "answers");
    EXPECT_EQ(VelmorModels::task(A{"check-ai"}), std::nullopt);
    EXPECT_EQ(VelmorModels::task(A{}), std::nullopt);
}

TEST(VelmorModels, OfferedKeepsCodexOnlyInTheStoredList) {
    ModelsFixture f;
    f.models->takeOffered(nlohmann::json::parse(R"({"codex-login": ["codex"], "openrouter": ["claude"],
        "claude-login": [], "bogus": ["x"]})"),
                          std::string(""));
    // An empty engine list and an unknown route drop out altogether. codex-login is held back from
    // offered() but kept in the setting.
    EXPECT_EQ(f.models->offered(), (std::set<VelmorRoute>{VelmorRoute::Openrouter}));
    EXPECT_EQ(f.settings.value(defaults::kOfferedRoutes).toStringList(),
              (QStringList{"codex-login", "openrouter"}));
    EXPECT_EQ(f.models->coming(), VelmorModels::kDefaultComing);
}

TEST(VelmorModels, RefreshTakesTheRepliesForTheRouteAsked) {
    ModelsFixture f;
    f.bridge.script = {
        {"FAKE_REPLY_version___json", R"({"offered": {"anthropic-key": ["claude"]}, "coming": "Soon."})"},
        {"FAKE_REPLY_models___json", reply("anthropic-key").dump()}};
    f.route = VelmorRoute::AnthropicKey;
    f.folder = {std::string("/tmp/demo"), true};
    f.models->refresh();
    // Two separate replies are awaited, so the condition asks for the effect of both.
    ASSERT_TRUE(::velmor::test::waitFor(
        [&] { return f.models->answers().count(VelmorRoute::AnthropicKey) && f.models->coming() == "Soon."; },
        10000));
    // The script still answers for anthropic-key, so this reply is for a route other than the one
    // asked and ends as a problem.
    f.route = VelmorRoute::Openrouter;
    f.models->refresh();
    ASSERT_TRUE(::velmor::test::waitFor([&] { return f.models->problem().has_value(); }, 10000));
    EXPECT_EQ(f.models->problem(), "The helper did not list the models. It may need an update.");

    test::Bridge none(false);
    VelmorModels missing(
        f.settings, *none.runner, [] { return VelmorRoute::ClaudeLogin; }, {}, [](auto&) {});
    // With no runner installed the problem is set before refresh returns, hence no wait.
    missing.refresh();
    EXPECT_EQ(missing.problem(), VelmorRunner::kHelperMissing);
}

}  // namespace
}  // namespace velmor
