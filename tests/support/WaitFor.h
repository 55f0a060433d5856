#pragma once
// Waiting on a condition inside a GoogleTest test while the Qt event loop runs. QtTest's QTRY_*
// macros report to QtTest and then return, so under GoogleTest a wait that ran out passed
// silently; these fail the test instead.
//
// The time given is a deadline, not a timing: each waits at least kPatientMs, because CI runs four
// tests at once on two starved cores under the sanitizers, where a step that takes a developer's
// machine a second can take twenty. A passing wait ends as soon as its state holds and costs nothing.

#include <gtest/gtest.h>
#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QTest>
#include <QThread>

namespace velmor::test {
inline constexpr int kPatientMs = 30000;
constexpr int patient(int ms) {
    return ms < kPatientMs ? kPatientMs : ms;
}

// QTest::qWaitFor with the same patience, for a wait whose result a test asserts.
template <class Done>
bool waitFor(Done done, int ms = 5000) {
    return QTest::qWaitFor(std::move(done), patient(ms));
}
}  // namespace velmor::test

#define VELMOR_WAIT_TRUE(expr, ms)                                                                       \
    ASSERT_TRUE(                                                                                         \
        QTest::qWaitFor([&]() -> bool { return static_cast<bool>(expr); }, ::velmor::test::patient(ms))) \
        << "still false after " << ::velmor::test::patient(ms) << " ms: " #expr

// One statement, so a message can be streamed after it as after ASSERT_EQ.
#define VELMOR_WAIT_EQ(actual, expected, ms)                                        \
    switch (0)                                                                      \
    case 0:                                                                         \
    default:                                                                        \
        if ((void)QTest::qWaitFor([&]() -> bool { return (actual) == (expected); }, \
                                  ::velmor::test::patient(ms)),                     \
            false)                                                                  \
            ;                                                                       \
        else                                                                        \
            ASSERT_EQ((actual), (expected)) << "after waiting " << ::velmor::test::patient(ms) << " ms "

namespace velmor::test {

// Runs this thread's event loop until it is idle: posted events, deferred deletions and the timers
// already due, and what they start in turn. A check that something did NOT happen moves the fake
// clock past the moment, drains, then looks. Gives up after `rounds`, for a loop that never rests.
inline void drainEvents(int rounds = 1000) {
    QAbstractEventDispatcher* dispatcher = QThread::currentThread()->eventDispatcher();
    for (int round = 0; round < rounds; ++round) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::sendPostedEvents();
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents)) break;
    }
}

}  // namespace velmor::test
