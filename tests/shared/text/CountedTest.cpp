/*
 * Checks that a count is written before its noun, with the singular for 1 alone, so 0 takes the
 * plural.
 */
#include "shared/text/Counted.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(Counted, OneTakesTheSingularEveryOtherCountThePlural) {
    EXPECT_EQ(counted(0, "file", "files"), "0 files");
    EXPECT_EQ(counted(1, "file", "files"), "1 file");
    EXPECT_EQ(counted(2, "file", "files"), "2 files");
    EXPECT_EQ(counted(11, "minute", "minutes"), "11 minutes");
}

}  // namespace
}  // namespace velmor
