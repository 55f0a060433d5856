#pragma once
// Waiting on a condition inside a GoogleTest test while the Qt event loop runs. QtTest's QTRY_*
// macros report to QtTest and then return, so under GoogleTest a wait that ran out passed
// silently; these fail the test instead.

#include <gtest/gtest.h>
#include <QTest>

#define VELMOR_WAIT_TRUE(expr, ms)                                                        \
    ASSERT_TRUE(QTest::qWaitFor([&]() -> bool { return static_cast<bool>(expr); }, (ms))) \
        << "still false after " << (ms) << " ms: " #expr

#define VELMOR_WAIT_EQ(actual, expected, ms)                                           \
    do {                                                                               \
        (void)QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, (ms)); \
        ASSERT_EQ((actual), (expected)) << "after waiting " << (ms) << " ms";          \
    } while (false)
