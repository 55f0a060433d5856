/*
 * Checks how the guard tells that a git command pushes through an alias or gets past the push
 * hold, and how it reads git's configuration for that. The fixture makes a temporary repository
 * and an environment cut off from the settings of the machine and the person, and GuardGit then
 * runs the real git there. The helpers build a new GuardGit for each question, so what a test has
 * changed in the environment by then is used. The last test puts slow scripts in git's place to
 * check the deadline.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include "tests/helper/guard/GuardTestSupport.h"
#include "velmor_helper/guard/PushHoldEnv.h"

namespace velmor {
namespace {

using test::TempFolder;
using Env = GuardGit::Environment;

// git that reads no configuration of the machine or the person running the tests.
Env quietEnvironment(const std::string& home) {
    // Variables that begin with GIT_ could point git at another repository or add configuration,
    // so they go first and the one needed here is set afterwards. erase() already gives the next
    // entry, so the loop must not step on again after it.
    Env env = GuardGit::processEnvironment();
    for (auto it = env.begin(); it != env.end();)
        it = it->first.rfind("GIT_", 0) == 0 ? env.erase(it) : std::next(it);
    env["HOME"] = home;
    env["XDG_CONFIG_HOME"] = home + "/.config";
    env["GIT_CONFIG_NOSYSTEM"] = "1";
    return env;
}

class PushRoutes : public ::testing::Test {
protected:
    // The asserts matter: when one fails in SetUp, googletest skips the test body, which could do
    // nothing useful without a repository.
    void SetUp() override {
        repo = dir.folder("repo");
        ASSERT_EQ(guardtest::sh("/usr/bin/git init -q " + repo), 0);
        env = quietEnvironment(dir.folder("home"));
    }
    void config(const std::string& key, const std::string& value) {
        // Single quotes keep the shell from touching values such as "!git push"; a value with a
        // single quote in it would break the line. A failed assert leaves only this helper, not
        // the test that called it.
        ASSERT_EQ(guardtest::sh("/usr/bin/git -C " + repo + " config '" + key + "' '" + value + "'"), 0);
    }
    GuardGit git() { return GuardGit(GuardGit::kGitPath, env); }
    bool aliasPushes(const std::string& text, const std::string& cwd) {
        auto g = git();
        return GuardRules::aliasPushes(GuardRules::commandWords(text), cwd, "/home/nobody", std::nullopt, g);
    }
    // The lookup given to the rules counts its calls, so a test can tell whether the configuration
    // was read at all or the words alone settled the answer.
    bool escapes(const std::string& text, const std::string& cwd) {
        auto g = git();
        int asked = 0;
        bool answer = GuardRules::pushEscapesHold(GuardRules::commandWords(text), cwd, "/home/nobody",
                                                  [&](const std::string& folder) {
                                                      ++asked;
                                                      return g.pushRouteInConfig(folder, std::nullopt);
                                                  });
        lastAsked = asked;
        return answer;
    }

    TempFolder dir;
    std::string repo;
    Env env;
    int lastAsked = 0;
};

TEST(PushHoldEnvironment, AddingAndTakingAwayTheHoldsEntries) {
    EXPECT_FALSE(PushHoldEnv::usable("relative"));
    EXPECT_FALSE(PushHoldEnv::usable(""));
    // These characters are refused in a hold folder, which must also be an absolute path. A space
    // is allowed, and rewriteKey below writes it as "% ".
    for (auto bad : {"/a'b", "/a\tb", "/a\nb", "/a\rb", "/a%b", "/a\\b"})
        EXPECT_FALSE(PushHoldEnv::usable(bad)) << bad;
    EXPECT_TRUE(PushHoldEnv::usable("/with space/x"));

    // The hold adds two entries after those already there: with a count of 3 they take the places
    // 3 and 4, and the count becomes 5.
    auto added = PushHoldEnv::adding({{"GIT_CONFIG_COUNT", "3"}}, "/hold");
    ASSERT_TRUE(added);
    EXPECT_EQ((*added)["GIT_CONFIG_COUNT"], "5");
    EXPECT_EQ((*added)["GIT_CONFIG_KEY_4"], "protocol.ext.allow");
    // A count that is out of range or no number is taken as no entries, so the hold's two are the
    // only ones counted.
    for (auto count : {"1001", "-1", "x"})
        EXPECT_EQ((*PushHoldEnv::adding({{"GIT_CONFIG_COUNT", count}}, "/hold"))["GIT_CONFIG_COUNT"], "2")
            << count;
    EXPECT_NE(PushHoldEnv::rewriteKey("/with space").find("/with% space"), std::string::npos);
    EXPECT_NE(PushHoldEnv::script("/h").find("printf '%s\\n' \"$0\""), std::string::npos);

    Env env = {{"GIT_CONFIG_COUNT", "3"},     {"GIT_CONFIG_KEY_0", PushHoldEnv::rewriteKey("/hold")},
               {"GIT_CONFIG_VALUE_0", ""},    {"GIT_CONFIG_KEY_1", "user.name"},
               {"GIT_CONFIG_VALUE_1", "A"},   {"GIT_CONFIG_KEY_2", "protocol.ext.allow"},
               {"GIT_CONFIG_VALUE_2", "user"}};
    // Entries 0 and 2 are the hold's and are taken out. The person's entry 1 moves down to place
    // 0, because git reads the places from 0 up to the count and a gap would make it fail.
    auto without = GuardGit::withoutHold(env, "/hold");
    EXPECT_EQ(
        without,
        (Env{{"GIT_CONFIG_COUNT", "1"}, {"GIT_CONFIG_KEY_0", "user.name"}, {"GIT_CONFIG_VALUE_0", "A"}}));
    EXPECT_EQ(GuardGit::withoutHold(env, std::nullopt), env);
    // Another folder's rewrite is the person's own; only the shared second entry goes.
    EXPECT_EQ(GuardGit::withoutHold(env, "/other")["GIT_CONFIG_COUNT"], "2");
    // With no entries to look at, or a count that cannot be used, the environment comes back
    // unchanged.
    for (auto count : {"0", "1001", "x"}) {
        auto e = env;
        e["GIT_CONFIG_COUNT"] = count;
        EXPECT_EQ(GuardGit::withoutHold(e, "/hold"), e) << count;
    }
    // The second entry is the hold's only with the value "user". With "always" it stays, and just
    // the rewrite goes: 3 becomes 2.
    env["GIT_CONFIG_VALUE_2"] = "always";
    EXPECT_EQ(GuardGit::withoutHold(env, "/hold")["GIT_CONFIG_COUNT"], "2");
    // What adding makes, taking away removes whole.
    Env plain = {{"PATH", "/usr/bin"}};
    auto round = GuardGit::withoutHold(*PushHoldEnv::adding(plain, "/h h"), "/h h");
    // The count itself stays behind as 0 and is not erased.
    EXPECT_EQ(round["GIT_CONFIG_COUNT"], "0");
}

// The answers have three forms that callers must keep apart: a value, an empty text or false for
// something not set, and no value when git could not answer, as for a missing folder or a path
// that is a file.
TEST_F(PushRoutes, ConfigValuesFromARealRepository) {
    config("alias.st", "  status  ");
    auto g = git();
    EXPECT_EQ(g.configValue(repo, "alias.st", std::nullopt), "status");
    EXPECT_EQ(g.configValue(repo, "alias.none", std::nullopt), "");
    EXPECT_EQ(g.configValue(dir / "missing", "alias.st", std::nullopt), std::nullopt);

    EXPECT_EQ(g.pushRouteInConfig(repo, std::nullopt), false);
    EXPECT_EQ(g.pushRouteInConfig(dir.write("a-file"), std::nullopt), std::nullopt);
    config("remote.origin.pushurl", "https://elsewhere.example/r.git");
    EXPECT_EQ(g.pushRouteInConfig(repo, std::nullopt), true);
}

TEST_F(PushRoutes, RoutesInRewritesAndIncludedFilesCount) {
    auto g = git();
    config("url.https://mirror.example/.pushInsteadOf", "https://origin.example/");
    EXPECT_EQ(g.pushRouteInConfig(repo, std::nullopt), true);

    auto other = dir.folder("other");
    ASSERT_EQ(guardtest::sh("/usr/bin/git init -q " + other), 0);
    auto included =
        dir.write("included.conf", "[remote \"origin\"]\n\tpushurl = https://elsewhere.example/r\n");
    ASSERT_EQ(guardtest::sh("/usr/bin/git -C " + other + " config include.path " + included), 0);
    auto g2 = git();
    EXPECT_EQ(g2.pushRouteInConfig(other, std::nullopt), true);
    auto g3 = git();
    // "git push origin main" stays within the hold in a plain repository, as a later test shows.
    // Here it escapes only because the lookup finds the included push address.
    EXPECT_TRUE(GuardRules::pushEscapesHold(
        GuardRules::commandWords("git push origin main"), other, "/h",
        [&](const std::string& f) { return g3.pushRouteInConfig(f, std::nullopt); }));
}

TEST_F(PushRoutes, TheHoldsOwnRewriteIsNotAPushRouteButThePersonsIs) {
    // The quiet environment has no entries of its own, so the hold's two take the places 0 and 1.
    // The person's rewrite below therefore goes to place 2, with the count raised to 3 so that git
    // reads it.
    env = *PushHoldEnv::adding(env, "/hold");
    auto g = git();
    EXPECT_EQ(g.pushRouteInConfig(repo, "/hold"), false);
    EXPECT_EQ(g.pushRouteInConfig(repo, std::nullopt), true);
    env["GIT_CONFIG_KEY_2"] = "url.https://mirror.example/.pushInsteadOf";
    env["GIT_CONFIG_VALUE_2"] = "https://origin.example/";
    env["GIT_CONFIG_COUNT"] = "3";
    auto g2 = git();
    EXPECT_EQ(g2.pushRouteInConfig(repo, "/hold"), true);
}

TEST_F(PushRoutes, AliasesThatPushOrMay) {
    config("alias.st", "status");
    config("alias.p", "!git push");
    config("alias.f", "push --force");
    config("alias.x", "lg");
    config("alias.lg", "!git push");
    config("alias.twice", "x");
    dir.folder("repo/sub");
    // The subfolder is a repository of its own where st pushes, while st in the outer one is only
    // status. So "git -C sub st" shows that the alias is looked up in the folder the command
    // names.
    ASSERT_EQ(guardtest::sh("/usr/bin/git init -q " + repo + "/sub && /usr/bin/git -C " + repo +
                            "/sub config alias.st '!git push'"),
              0);
    // Aliases are followed to their end: twice leads to x, x to lg, and lg pushes. With sudo,
    // GIT_DIR or -c the harmless st is answered with yes, since git may then read other settings
    // than those looked up.
    const std::pair<const char*, bool> cases[] = {
        {"git status", false},
        {"git st", false},
        {"git p", true},
        {"git f", true},
        {"git x", true},
        {"git twice", true},  // an alias of an alias
        {"git foo.bar", false},
        {"git a/b", false},
        {"git unknown", false},
        {"sudo git st", true},
        {"GIT_DIR=x git st", true},
        {"git -c alias.st=push st", true},
        {"git -C sub st", true},
        // An alias set earlier in the same call is not yet in the configuration.
        {"git config alias.y '!git push' && git y", true},
        {"git config alias.y '!git push' && git st", false},
    };
    for (auto [text, pushes] : cases) EXPECT_EQ(aliasPushes(text, repo), pushes) << text;
}

TEST_F(PushRoutes, PushesThatLeavePastTheHold) {
    // The repository has no push route in its configuration yet, so each yes comes from the words
    // alone. A refspec with nothing before the colon, such as ":x", deletes the remote branch and
    // counts like --delete, while "main:main" is an ordinary push.
    const std::pair<const char*, bool> cases[] = {
        {"git push origin main", false},
        {"git push --delete origin x", true},
        {"git push origin :x", true},
        {"git push origin +:x", true},
        {"git push --mirror", true},
        {"git push --prune origin", true},
        {"git push --receive-pack=x", true},
        {"git push origin main:main", false},
        {"git -c core.sshCommand=x push", true},
        {"git --git-dir=/r push", true},
        {"cd sub && git push", true},
        {"export A=1; git push", true},
        {"git send-pack r", true},
        {"git -C ~/x push", true},
        {"ls", false},
    };
    for (auto [text, leaves] : cases) EXPECT_EQ(escapes(text, repo), leaves) << text;
    escapes("ls && echo", repo);
    // A line without git must not cost a git run: the lookup was not called.
    EXPECT_EQ(lastAsked, 0);
    config("remote.origin.pushurl", "https://elsewhere.example/r.git");
    EXPECT_TRUE(escapes("git push origin main", repo));
    auto other = dir.folder("other");
    ASSERT_EQ(guardtest::sh("/usr/bin/git init -q " + other), 0);
    // The folder given with -C decides: the other repository has no push address of its own,
    // although the current one now has.
    EXPECT_FALSE(escapes("git -C " + other + " push", repo));
}

// Each git answer just under 3 s: one deadline for every run of the decision, so the second
// run is cut and the answer is "cannot tell", which asks.
TEST_F(PushRoutes, ASlowGitFailsClosedWithinOneDeadline) {
    // Exit status 1 is what git config gives for a key that is not set, so the first run would
    // mean "no such alias". Waiting for four such runs would take 4 * 2.9 = 11.6 s, well past the
    // limit checked below.
    auto slow = dir.write("slow-git", "#!/bin/sh\nsleep 2.9\nexit 1\n");
    std::filesystem::permissions(slow, std::filesystem::perms::owner_all);
    GuardGit g(slow, env);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(GuardRules::aliasPushes(GuardRules::commandWords("git a; git b; git c; git d"), repo, "/h",
                                        std::nullopt, g));
    auto spent = std::chrono::steady_clock::now() - start;
    // The deadline is the guard's; this only catches a wait that ignores it.
    EXPECT_LT(spent, std::chrono::seconds(6));
    EXPECT_GE(g.runs(), 1);
    EXPECT_LE(g.runs(), 2);

    // With exec the sleep takes the place of the shell, so the hung process is the one that was
    // started and not a child of it.
    auto hung = dir.write("hung-git", "#!/bin/sh\nexec sleep 30\n");
    std::filesystem::permissions(hung, std::filesystem::perms::owner_all);
    GuardGit h(hung, env, std::chrono::milliseconds(200));
    // Running out of time gives no value, not the empty text or false that would mean "not set"
    // and let a push through unasked.
    EXPECT_EQ(h.configValue(repo, "alias.x", std::nullopt), std::nullopt);
    EXPECT_EQ(h.pushRouteInConfig(repo, std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace velmor
