/*
 * Exercises a buffer that turns arbitrary chunks of output into lines, holding an unfinished tail
 * until a later chunk or the finish completes it. Error bytes are collected separately and read
 * back as one trimmed text.
 */
#include <gtest/gtest.h>

#include "Velmor/runner/LineBuffer.h"

namespace velmor {
namespace {

TEST(LineBuffer, SplitsKeepsCarriageReturnAndReplacesBadUtf8) {
    LineBuffer b;
    EXPECT_TRUE(b.add("").empty());
    EXPECT_EQ(b.add("one\r\ntw"), (std::vector<std::string>{"one\r"}));
    EXPECT_EQ(b.add("o\n\xff\n"), (std::vector<std::string>{"two", "\xEF\xBF\xBD"}));
    // The tail keeps its spaces while pending; finish trims it and empties the buffer, so a second
    // finish gives nothing.
    EXPECT_EQ(b.add("  rest  "), std::vector<std::string>{});
    EXPECT_EQ(b.finish(), (std::vector<std::string>{"rest"}));
    EXPECT_TRUE(b.finish().empty());
}

TEST(LineBuffer, ClosedBufferTakesNoLinesButKeepsErrorBytes) {
    LineBuffer b;
    b.close();
    EXPECT_TRUE(b.add("x\n").empty());
    b.addError("late\n");
    EXPECT_EQ(b.errorText(), "late");
}

TEST(LineBuffer, ErrorTextDropsResultLinesAndKeepsTheLast600Bytes) {
    LineBuffer b;
    b.addError("velmor-runner: RESULT {\"exit\":1}\nplain\n");
    EXPECT_EQ(b.errorText(), "plain");
    LineBuffer big;
    big.addError(std::string(70000, 'a'));
    // These are 601 bytes, so the last 600 begin with the character's second byte. That stray byte
    // becomes a three-byte replacement character, giving 602.
    big.addError("\xC3\xA9" + std::string(599, 'b'));  // a two-byte character cut at the front
    auto text = big.errorText();
    EXPECT_EQ(text.substr(0, 3), "\xEF\xBF\xBD");
    EXPECT_EQ(text.size(), 3u + 599u);
}

TEST(LineBuffer, KeepHoldsTheLast200) {
    LineBuffer b;
    std::vector<std::string> lines;
    for (int i = 0; i < 250; ++i) lines.push_back(std::to_string(i));
    b.keep(lines);
    ASSERT_EQ(b.kept().size(), 200u);
    EXPECT_EQ(b.kept().front(), "50");
}

TEST(LineBuffer, UnterminatedLinePastTheCapComesOutWhole) {
    LineBuffer b;
    // Exactly the cap is still held; one byte more releases everything as a single line.
    std::string block(LineBuffer::kMaxPendingBytes, 'z');
    EXPECT_TRUE(b.add(block).empty());
    auto lines = b.add("z");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].size(), LineBuffer::kMaxPendingBytes + 1);
}

}  // namespace
}  // namespace velmor
