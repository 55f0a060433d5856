#include <gtest/gtest.h>
#include <QTest>
#include <cstdlib>

#include "Velmor/runner/VelmorHistory.h"
#include "tests/app/runner/RunnerTestSupport.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using State = VelmorHistory::State;

TEST(VelmorHistory, SwitchOutcomes) {
    struct Case {
        const char* refuse;  // nullptr: no refusal line
        const char* exit;
        bool on;
        State state;
    } cases[] = {
        {nullptr, "0", true, State::Started},
        {nullptr, "0", false, State::Idle},
        {nullptr, "2", true, State::NeedsNewerHelper},
        {"unknown verb history", "3", true, State::NeedsNewerHelper},
        {"Unknown Verb history", "3", true, State::Failed},
        {"the data folder ALREADY keeps a history", "3", true, State::Already},
        {"the folder does not exist", "3", true, State::Failed},
        {"disk full", "1", true, State::Failed},
        {"push to https://ann:Tr0ub4dor3x@git.example.org/h.git failed, key AKIAABCDEFGHIJKLMNOP", "1", true,
         State::Failed},
    };
    test::Bridge b;
    b.top = "/tmp";
    std::vector<std::string> logged;
    VelmorHistory history(*b.runner, [&](const std::string& t) { logged.push_back(t); });
    for (const auto& k : cases) {
        SCOPED_TRACE(k.refuse ? k.refuse : "no refusal");
        const std::string word = k.on ? "on" : "off";
        b.script = {{"FAKE_REPLY_history_" + word, ""}, {"FAKE_EXIT_history_" + word, k.exit}};
        if (k.refuse) b.script["FAKE_REFUSE_history_" + word] = k.refuse;
        history.switched(k.on);
        EXPECT_EQ(history.state(), State::Working);
        ASSERT_TRUE(::velmor::test::waitFor([&] { return history.state() != State::Working; }, 10000));
        EXPECT_EQ(history.state(), k.state);
        if (k.state == State::Failed) {
            EXPECT_FALSE(history.reason().empty());
        }
    }
    EXPECT_EQ(logged.size(), std::size(cases));
    EXPECT_EQ(logged.front().rfind("Velmor history: on exit 0", 0), 0u);
    for (const auto& line : logged) {
        for (const char* secret : {"Tr0ub4dor3x", "AKIAABCDEFGHIJKLMNOP"})
            EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
}

TEST(VelmorHistory, StatusOnlyMovesIdleToAlready) {
    test::Bridge b;
    b.script["FAKE_REPLY_history_status"] = R"({"history": true})";
    b.top = "/tmp";
    VelmorHistory history(*b.runner);
    history.status();
    ASSERT_TRUE(::velmor::test::waitFor([&] { return history.state() == State::Already; }, 10000));
    test::Bridge none(false);
    VelmorHistory missing(*none.runner);
    missing.switched(true);
    EXPECT_EQ(missing.state(), State::Failed);
}

}  // namespace
}  // namespace velmor
