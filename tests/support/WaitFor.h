#pragma once
// Waiting on a condition inside a GoogleTest test while the Qt event loop runs. QtTest's QTRY_*
// macros report to QtTest and then return, so under GoogleTest a wait that ran out passed
// silently; these fail the test instead.

#include <gtest/gtest.h>
#include <QTest>

#define VELMOR_WAIT_TRUE(expr, ms)                                                        \
    ASSERT_TRUE(QTest::qWaitFor([&]() -> bool { return static_cast<bool>(expr); }, (ms))) \
        << "still false after " << (ms) << " ms: " #expr

// One statement, so a message can be streamed after it as after ASSERT_EQ.
#define VELMOR_WAIT_EQ(actual, expected, ms)                                                      \
    switch (0)                                                                                    \
    case 0:                                                                                       \
    default:                                                                                      \
        if ((void)QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, (ms)), false) \
            ;                                                                                     \
        else                                                                                      \
            ASSERT_EQ((actual), (expected)) << "after waiting " << (ms) << " ms "
