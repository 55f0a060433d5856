// Routes, checks, keys and the install and sign-in runs over the fake runner and key store.
#include <gtest/gtest.h>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <cstdlib>

#include "Velmor/core/SettingsKeys.h"
#include "Velmor/runner/VelmorAI.h"
#include "tests/app/runner/FakeKeyStore.h"
#include "tests/app/runner/RunnerTestSupport.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

class AI : public ::testing::Test {
protected:
    void env(const std::string& name, const std::string& value) { script[name] = value; }
    std::unique_ptr<VelmorAI> make(test::Bridge& b) {
        b.useScript(script);
        auto ai = std::make_unique<VelmorAI>(settings, *b.runner, keys,
                                             [this](const std::string& t) { logged.push_back(t); });
        b.route = ai->route();
        return ai;
    }
    bool waitCheck(VelmorAI& ai, VelmorRoute route, const std::string& state) {
        return QTest::qWaitFor(
            [&] {
                auto it = ai.checks().find(route);
                return it != ai.checks().end() && it->second.state == state;
            },
            15000);
    }

    QTemporaryDir dir;
    QSettings settings{dir.filePath("Velmor.conf"), QSettings::IniFormat};
    test::FakeKeyStore keys;
    std::vector<std::string> logged;
    test::FakeScript script;
};

TEST_F(AI, SwitchedOffRouteIsReplacedAtStartInCaseOrder) {
    settings.setValue(defaults::kRoute, "codex-login");
    settings.setValue(defaults::kOfferedRoutes, QStringList{"openrouter", "claude-login"});
    test::Bridge b;
    auto ai = make(b);
    EXPECT_EQ(ai->route(), VelmorRoute::ClaudeLogin);
    EXPECT_EQ(ai->fellBack(),
              "ChatGPT is switched off in Velmor for now, so Velmor uses Claude, on your Claude "
              "subscription instead.");
    EXPECT_EQ(settings.value(defaults::kRoute).toString(), "claude-login");
    EXPECT_EQ(logged.back(), "Velmor AI: codex-login is switched off (codexOn); route claude-login");
}

TEST_F(AI, ChoosingACodexRouteIsUndone) {
    settings.setValue(defaults::kRoute, "openrouter");
    test::Bridge b;
    auto ai = make(b);
    int budget = 0, models = 0;
    ai->setRouteListeners([&] { ++budget; }, [&] { ++models; });
    ai->setRoute(VelmorRoute::OpenaiKey);
    EXPECT_EQ(ai->route(), VelmorRoute::Openrouter);
    EXPECT_EQ(settings.value(defaults::kRoute).toString(), "openrouter");
    EXPECT_EQ(budget, 1);
    EXPECT_EQ(models, 1);
    EXPECT_EQ(logged.back(), "Velmor AI: route openrouter");
}

TEST_F(AI, CheckAllRunsOnlyWhatItMust) {
    keys.items["anthropic"] = "sk-ant-abcdefgh1234";
    settings.setValue(defaults::kKeyLastFour, QVariantMap{{"anthropic", "1234"}});
    env("FAKE_REPLY_check_ai_", R"({"state": "ready", "line": "Claude Code 2.1 is ready."})");
    test::Bridge b;
    auto ai = make(b);
    ai->checkAll();
    EXPECT_EQ(
        ai->checks().at(VelmorRoute::AnthropicKey),
        (VelmorAI::Check{"kept", "The key ending 1234 is kept. It is checked when you pick this one."}));
    EXPECT_EQ(ai->checks().at(VelmorRoute::Openrouter),
              (VelmorAI::Check{"no-key", "No key yet. Paste one below."}));
    EXPECT_FALSE(ai->checks().count(VelmorRoute::CodexLogin));
    ASSERT_TRUE(waitCheck(*ai, VelmorRoute::ClaudeLogin, "ready"));
    // Picking the kept route checks it with its key.
    b.readKeyFrom(keys);
    ai->setRoute(VelmorRoute::AnthropicKey);
    EXPECT_TRUE(waitCheck(*ai, VelmorRoute::AnthropicKey, "ready"));
}

TEST_F(AI, RefusedCheckAndMissingHelper) {
    env("FAKE_REFUSE_check_ai_", "the app passes --backend openrouter for it");
    test::Bridge b;
    auto ai = make(b);
    ai->check(VelmorRoute::ClaudeLogin);
    ASSERT_TRUE(waitCheck(*ai, VelmorRoute::ClaudeLogin, "refused"));
    EXPECT_EQ(ai->checks().at(VelmorRoute::ClaudeLogin).line,
              "Pick \u201CAn OpenRouter key\u201D above for it");

    test::Bridge none(false);
    auto other = make(none);
    other->check(VelmorRoute::ClaudeLogin);
    EXPECT_EQ(other->checks().at(VelmorRoute::ClaudeLogin).state, "no-helper");
    EXPECT_EQ(other->checks().at(VelmorRoute::ClaudeLogin).line,
              "The helper is not installed. Install it first (The helper).");
}

TEST_F(AI, SavingAKey) {
    test::Bridge b;
    auto ai = make(b);
    const std::pair<const char*, const char*> bad[] = {
        {"  \n", "Paste the key first."},
        {"short12",
         "That does not look like a key: one line, no spaces. Copy it again from the provider's page, the "
         "whole line."},
        {"has a space inside",
         "That does not look like a key: one line, no spaces. Copy it again from the "
         "provider's page, the whole line."},
    };
    for (const auto& [pasted, sentence] : bad) {
        ai->saveKey(pasted, VelmorRoute::Openrouter);
        EXPECT_EQ(ai->problem(), std::optional<std::string>(sentence));
    }
    EXPECT_EQ(keys.saves, 0);
    ai->saveKey("  sk-or-first-key-9999\n", VelmorRoute::Openrouter);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return ai->lastFour().count("openrouter"); }, 5000));
    EXPECT_EQ(ai->lastFour().at("openrouter"), "9999");
    EXPECT_EQ(keys.items["openrouter"], "sk-or-first-key-9999");
    EXPECT_FALSE(ai->problem());
    EXPECT_EQ(settings.value(defaults::kKeyLastFour).toMap().value("openrouter").toString(), "9999");

    // A failed save keeps the old key and its last four.
    keys.failSaves = true;
    ai->saveKey("sk-or-second-key-0000", VelmorRoute::Openrouter);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return ai->problem().has_value(); }, 5000));
    EXPECT_EQ(ai->problem(), "Your keyring did not keep the key. Try again.");
    EXPECT_EQ(ai->lastFour().at("openrouter"), "9999");
    EXPECT_EQ(keys.items["openrouter"], "sk-or-first-key-9999");
    for (const auto& line : logged) EXPECT_EQ(line.find("sk-or"), std::string::npos);

    ai->removeKey(VelmorRoute::Openrouter);
    EXPECT_TRUE(::velmor::test::waitFor([&] { return !ai->hasKey(VelmorRoute::Openrouter); }, 5000));
    EXPECT_TRUE(waitCheck(*ai, VelmorRoute::Openrouter, "no-key"));
    EXPECT_FALSE(keys.items.count("openrouter"));
}

TEST_F(AI, WithoutAKeyringTheKeyIsRefusedAndKeptNowhere) {
    keys.noKeyring = true;
    test::Bridge b;
    b.readKeyFrom(keys);
    auto ai = make(b);
    ai->saveKey("sk-ant-no-keyring-4321", VelmorRoute::AnthropicKey);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return ai->problem().has_value(); }, 5000));
    EXPECT_EQ(
        ai->problem(),
        "No keyring answered, so the key was not kept anywhere. Set up or unlock your keyring, then try "
        "again.");
    EXPECT_FALSE(ai->hasKey(VelmorRoute::AnthropicKey));
    EXPECT_FALSE(ai->lastFour().count("anthropic"));
    EXPECT_TRUE(keys.items.empty());
    settings.sync();
    QFile conf(settings.fileName());
    if (conf.open(QIODevice::ReadOnly)) {
        const QByteArray text = conf.readAll();
        EXPECT_FALSE(text.contains("no-keyring")) << text.toStdString();
        EXPECT_FALSE(text.contains("4321")) << text.toStdString();
    }
    for (const auto& line : logged) EXPECT_EQ(line.find("no-keyring"), std::string::npos) << line;
}

TEST_F(AI, AKeyTheKeyringKeepsIsNotShownAsRemoved) {
    test::Bridge b;
    b.readKeyFrom(keys);
    auto ai = make(b);
    ai->saveKey("sk-or-first-key-9999", VelmorRoute::Openrouter);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return ai->lastFour().count("openrouter"); }, 5000));

    // The keyring refuses: the key stays in use, so the page must keep saying so.
    keys.failRemoves = true;
    ai->removeKey(VelmorRoute::Openrouter);
    EXPECT_TRUE(ai->hasKey(VelmorRoute::Openrouter));
    ASSERT_TRUE(::velmor::test::waitFor([&] { return ai->problem().has_value(); }, 5000));
    EXPECT_EQ(ai->problem(), "Your keyring did not remove the key. Try again.");
    EXPECT_EQ(ai->lastFour().at("openrouter"), "9999");
    EXPECT_EQ(settings.value(defaults::kKeyLastFour).toMap().value("openrouter").toString(), "9999");
    EXPECT_EQ(keys.items["openrouter"], "sk-or-first-key-9999");

    keys.failRemoves = false;
    ai->removeKey(VelmorRoute::Openrouter);
    ASSERT_TRUE(::velmor::test::waitFor([&] { return !ai->hasKey(VelmorRoute::Openrouter); }, 5000));
    EXPECT_FALSE(ai->problem());
    EXPECT_FALSE(settings.value(defaults::kKeyLastFour).toMap().contains("openrouter"));
}

TEST_F(AI, AFailedInstallKeepsItsReasonUntilTheNextCheck) {
    env("FAKE_REPLY_install_claude", "npm ERR! code EACCES\n");
    env("FAKE_REFUSE_install_claude", "The npm folder is not writable.");
    env("FAKE_REPLY_check_ai_", R"({"state": "not-installed", "line": "Claude Code is not installed."})");
    test::Bridge b;
    auto ai = make(b);
    ai->install("claude");
    ASSERT_TRUE(::velmor::test::waitFor([&] { return !ai->busy(); }, 10000));
    ASSERT_TRUE(waitCheck(*ai, VelmorRoute::ClaudeLogin, "not-installed"));
    test::drainEvents();
    EXPECT_EQ(ai->problem(), "The npm folder is not writable.");
    // The person's own check starts afresh.
    ai->checkAll();
    EXPECT_FALSE(ai->problem());
    // So does the next install.
    ai->setProblem("old sentence");
    env("FAKE_EXIT_install_claude", "0");
    script.erase("FAKE_REFUSE_install_claude");
    ai->install("claude");
    EXPECT_FALSE(ai->problem());
    ASSERT_TRUE(::velmor::test::waitFor([&] { return !ai->busy(); }, 10000));
}

TEST_F(AI, InstallKeepsTheLastFourLinesAndDropsJson) {
    env("FAKE_REPLY_install_claude", "one\ntwo\n{\"x\": 1}\nthree\nfour\nfive\nsix\n");
    env("FAKE_REPLY_check_ai_", R"({"state": "ready", "line": ""})");
    test::Bridge b;
    auto ai = make(b);
    ai->install("claude");
    EXPECT_EQ(ai->busy(), "Installing Claude Code\u2026");
    ai->install("claude");  // one at a time
    ASSERT_TRUE(::velmor::test::waitFor([&] { return !ai->busy(); }, 10000));
    EXPECT_EQ(ai->output(), (std::vector<std::string>{"three", "four", "five", "six"}));
    EXPECT_FALSE(ai->problem());
}

TEST_F(AI, FailedSignInSaysWhy) {
    env("FAKE_REFUSE_login_", "claude is not installed yet");
    test::Bridge b;
    auto ai = make(b);
    ai->login(VelmorRoute::AnthropicKey);
    EXPECT_FALSE(ai->busy());
    ai->login(VelmorRoute::ClaudeLogin);
    EXPECT_EQ(ai->busy(), "Signing in: your browser opens Anthropic's page\u2026");
    ASSERT_TRUE(::velmor::test::waitFor([&] { return !ai->busy(); }, 10000));
    EXPECT_EQ(ai->problem(), "Claude is not installed yet");
}

}  // namespace
}  // namespace velmor
