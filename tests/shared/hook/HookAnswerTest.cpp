/*
 * Checks both mappings of a hook answer: each value has a text, and all but Terminal also have a
 * JSON reply repeating that text, so callers must handle an empty optional.
 */
#include "shared/hook/HookAnswer.h"

#include <gtest/gtest.h>

#include <tuple>

namespace velmor {
namespace {

TEST(HookAnswerTest, EachAnswerHasOneReplyAndTheTerminalNone) {
    const std::tuple<HookAnswer, const char*, std::optional<std::string>> cases[] = {
        {HookAnswer::Allow, "allow", R"({"permissionDecision":"allow"})"},
        {HookAnswer::Always, "always", R"({"permissionDecision":"always"})"},
        {HookAnswer::Deny, "deny", R"({"permissionDecision":"deny"})"},
        {HookAnswer::Terminal, "terminal", std::nullopt},
    };
    for (const auto& [answer, text, reply] : cases) {
        EXPECT_EQ(hookAnswerText(answer), text);
        EXPECT_EQ(hookAnswerReply(answer), reply) << text;
    }
}

}  // namespace
}  // namespace velmor
