/*
 * Feeds random and oversized input to the guard's text readers and to GuardRules::decide, and
 * checks that an answer comes back in good form. The first test builds requests from a small
 * alphabet of awkward pieces, then takes the verdict and the request through RecordCoding and
 * back. The other two build commands close to the size limit or with thousands of distinct paths,
 * and pin the exact verdict. Each test has its own TempFolder and GuardContext, so they share no
 * state and can run in any order.
 */
#include <gtest/gtest.h>

#include <random>

#include "shared/json/RecordCoding.h"
#include "tests/helper/guard/GuardTestSupport.h"
#include "velmor_helper/guard/WebAddress.h"

namespace velmor {
namespace {

using test::TempFolder;

// Random text from the pieces that matter to the readers: quotes, separators, expansions,
// redirections, addresses, non-ASCII letters, combining marks and broken UTF-8.
std::string randomText(std::mt19937& random, std::size_t pieces) {
    // Pieces join across draws: "git", " " and "push" make a command, and "$(" may or may not meet
    // a later ")". The lone \xC3 needs a continuation byte and no piece starts with one, so it
    // stays broken whatever comes next.
    static const std::vector<std::string> alphabet = {" ",
                                                      "\t",
                                                      "\n",
                                                      "\r\n",
                                                      ";",
                                                      "&",
                                                      "|",
                                                      "(",
                                                      ")",
                                                      "`",
                                                      "'",
                                                      "\"",
                                                      "\\",
                                                      "$",
                                                      "${HOME}",
                                                      "$HOME",
                                                      "$(",
                                                      "{",
                                                      "}",
                                                      ">",
                                                      ">>",
                                                      "<",
                                                      "2>&1",
                                                      "=",
                                                      "-",
                                                      "--",
                                                      "~",
                                                      "/",
                                                      "..",
                                                      ".",
                                                      "rm",
                                                      "-rf",
                                                      "git",
                                                      "push",
                                                      "curl",
                                                      "https://",
                                                      "http://a.example/",
                                                      "@",
                                                      ":",
                                                      "%",
                                                      "find",
                                                      "-exec",
                                                      "tee",
                                                      "cp",
                                                      "-t",
                                                      "ssh",
                                                      "-p",
                                                      "22",
                                                      "sudo",
                                                      "open",
                                                      "é",
                                                      "\xCC\x81",
                                                      "\xF0\x9F\x98\x80",
                                                      "\xFF",
                                                      "\xC3",
                                                      "a",
                                                      "b",
                                                      "x.example",
                                                      "[::1]",
                                                      "169.254.169.254",
                                                      "010.0.0.1",
                                                      "*",
                                                      "?",
                                                      "#",
                                                      "\x00",
                                                      "$'\\x72m'"};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < pieces; ++i) text += alphabet[pick(random)];
    return text;
}

// The input is random, so no verdict is expected by value. What is checked is that the calls
// return, and that the verdict and the request survive being written and read again.
TEST(GuardFuzz, ReadersAndTheDecisionAnswerEveryInput) {
    TempFolder dir;
    // The fixed seed repeats the same inputs on each run with the same standard library, so a
    // failure can be reproduced. An added or moved draw changes the inputs that come after it.
    std::mt19937 random(20261216);
    GuardContext context;
    context.home = dir.folder("home");
    context.denied = {dir.folder("home/closed")};
    context.deniedWrite = {dir.folder("home/ro")};
    context.chosen = {"*.example"};
    // The draw is cast straight to GuardRequest::Kind, so a kind numbered above 9 would not be
    // tried.
    std::uniform_int_distribution<int> kinds(0, 9);
    std::uniform_int_distribution<std::size_t> lengths(0, 60);
    for (int round = 0; round < 2000; ++round) {
        auto text = randomText(random, lengths(random));
        // The readers' results are dropped: a crash, a hang or a thrown exception is what would
        // show here.
        GuardRules::shellWords(text);
        GuardRules::commandWords(text);
        GuardRules::expandHome(text, context.home);
        WebAddress::all(text);
        WebAddress::normalized(text);
        GuardRules::bareHost(text);
        GuardRules::fold(text);

        GuardRequest request;
        request.kind = static_cast<GuardRequest::Kind>(kinds(random));
        request.tool = randomText(random, 3);
        request.command = text;
        request.paths = {randomText(random, 4), text};
        request.urls = {randomText(random, 4)};
        request.args = {randomText(random, 6)};
        request.cwd = context.home;
        // True in rounds 0, 3, 6 and so on, 667 of the 2,000, whatever the random draws are.
        request.leavesSandbox = round % 3 == 0;
        // No git runs here: a tiny budget makes every configuration read "cannot tell".
        GuardGit git(GuardGit::kGitPath, {}, std::chrono::milliseconds(0));
        auto verdict = GuardRules::decide(request, context, git);
        auto coded = RecordCoding::encode(verdict);
        ASSERT_TRUE(coded) << text;
        auto decoded = RecordCoding::decode<GuardVerdict>(coded);
        ASSERT_TRUE(decoded) << *coded;
        // Broken UTF-8 is written as U+FFFD, so compare what goes on the wire.
        ASSERT_EQ(RecordCoding::encode(*decoded), coded);

        // Mangled record texts never give a partly filled record.
        auto requestText = RecordCoding::encode(request).value_or("");
        // With an empty text size() - 1 would wrap round to a huge bound and the write below would
        // land outside the string. A request that could not be encoded arrives as "" and skips
        // this step.
        if (!requestText.empty()) {
            std::uniform_int_distribution<std::size_t> at(0, requestText.size() - 1);
            auto broken = requestText;
            broken[at(random)] = static_cast<char>(random() & 0xFF);
            auto back = RecordCoding::decode<GuardRequest>(broken);
            if (back) {
                // Both outcomes are accepted, no record or a whole one. A whole one is recognised
                // by coming back equal after another encode and decode.
                EXPECT_EQ(RecordCoding::decode<GuardRequest>(RecordCoding::encode(*back)), back);
            }
        }
    }
}

// Whole-size commands made of one program word repeated: each gets its verdict, and no
// reading grows with the square of the words.
TEST(GuardFuzz, AdversarialCommandsUpToTheCut) {
    TempFolder dir;
    auto repo = dir.folder("repo");
    ASSERT_EQ(guardtest::sh("/usr/bin/git init -q " + repo), 0);
    // Appends whole copies while the total stays below the limit, so no word is cut. For the 4
    // characters of "tee " the text ends 1 to 4 characters short of kMaxCommandCharacters.
    auto repeat = [](const std::string& word) {
        std::string text;
        while (text.size() + word.size() < GuardRules::kMaxCommandCharacters) text += word;
        return text;
    };
    GuardContext context;
    context.home = dir.folder("home");
    // The words after the first name the same file in repo again and again. Repeating one name
    // does not reach the limit on places that the deep-tree test below runs into.
    EXPECT_EQ(GuardRules::decide(guardtest::bash(repeat("tee "), repo), context), GuardVerdict::pass());
    EXPECT_EQ(GuardRules::decide(guardtest::bash(repeat("cp "), repo), context), GuardVerdict::pass());
    EXPECT_EQ(GuardRules::decide(guardtest::bash(repeat("rm "), repo), context), GuardVerdict::pass());
    // Every "ssh" is the value of the "-p" before it, so no word is a host.
    EXPECT_EQ(GuardRules::decide(guardtest::bash(repeat("ssh -p "), repo), context), GuardVerdict::pass());
    // A copy, so that context stays unchanged for the last check of this test.
    GuardContext held = context;
    held.holdsPushes = true;
    // What git answers is checked here, not how soon: on a starved machine its runs for a command
    // this long can outlast a decision's usual budget, which would rightly ask instead.
    GuardGit patient(GuardGit::kGitPath, {}, std::chrono::minutes(2));
    EXPECT_EQ(GuardRules::decide(guardtest::bash(repeat("git push "), repo), held, patient),
              GuardVerdict::pass());
    // Same text and folder as above, but without holdsPushes: the push form alone is now enough
    // for an ask.
    EXPECT_EQ(GuardRules::decide(guardtest::bash(repeat("git push "), repo), context),
              GuardVerdict::ask(GuardAsk::irreversible("a git push")));
}

// Pins the limit on places from both sides: 4,096 pass and 4,097 ask.
TEST(GuardFuzz, FourThousandDeepNamesUnderADeepTree) {
    TempFolder dir;
    std::string deep = dir.path();
    for (int i = 0; i < 40; ++i) deep += "/l" + std::to_string(i);
    std::filesystem::create_directories(deep);
    GuardContext context;
    context.home = dir.folder("home");
    context.denied = {dir.folder("home/closed")};
    std::string command = "cat";
    // The names f0 to f4095 all differ, unlike the repeated words in the test above, so each is a
    // place of its own. None of these files is created.
    for (int i = 0; i < 4096; ++i) command += " " + deep + "/f" + std::to_string(i);
    // Keeps the command under the length limit, so that the ask below comes from the number of
    // places and not from the size of the text.
    ASSERT_LT(command.size(), GuardRules::kMaxCommandCharacters);
    // With its working folder the call names 4,097 places: too many to check.
    EXPECT_EQ(GuardRules::decide(guardtest::bash(command, deep), context),
              GuardVerdict::ask(GuardAsk::irreversible(GuardRules::kTooLarge)));
    // The working folder is now deep/f0, which the command already names. It adds no new place, so
    // the total is 4,096 and the call passes.
    auto within = guardtest::bash(command, deep + "/f0");
    EXPECT_EQ(GuardRules::decide(within, context), GuardVerdict::pass());
    // Now the names alone come to 4,097, and the working folder adds another.
    command += " " + deep + "/one-more";
    EXPECT_EQ(GuardRules::decide(guardtest::bash(command, deep), context),
              GuardVerdict::ask(GuardAsk::irreversible(GuardRules::kTooLarge)));
}

}  // namespace
}  // namespace velmor
