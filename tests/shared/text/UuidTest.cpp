/*
 * Checks that isUuid accepts 36 characters of hex digits in either case, hyphenated 8-4-4-4-12,
 * and nothing looser.
 */
#include "shared/text/Uuid.h"

#include <gtest/gtest.h>

namespace velmor {
namespace {

TEST(Uuid, OnlyTheWrittenFormOfASessionId) {
    EXPECT_TRUE(isUuid("0b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e2f"));
    EXPECT_TRUE(isUuid("0B6F2C1E-3F4A-4D2B-9C1E-7A8B9C0D1E2F"));
    // The last three have the right length and fail on one character: an underscore for a hyphen,
    // a g, and a newline in a digit's place.
    for (const char* bad : {"", "unknown+1", "0b6f2c1e3f4a4d2b9c1e7a8b9c0d1e2f",
                            "0b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e2",    // one short
                            "0b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e2f0",  // one long
                            "0b6f2c1e_3f4a-4d2b-9c1e-7a8b9c0d1e2f", "0b6f2c1g-3f4a-4d2b-9c1e-7a8b9c0d1e2f",
                            "0b6f2c1e-3f4a-4d2b-9c1e-7a8b9c0d1e\n2"}) {
        EXPECT_FALSE(isUuid(bad)) << bad;
    }
}

}  // namespace
}  // namespace velmor
