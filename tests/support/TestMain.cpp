// The main of the test programs without one of their own: GoogleTest's, in a private home when the
// program is run by hand.
#include <gtest/gtest.h>

#include "tests/support/PrivateTestHome.h"

int main(int argc, char** argv) {
    velmor::test::PrivateTestHome home;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
