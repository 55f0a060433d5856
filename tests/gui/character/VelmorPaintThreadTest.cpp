// The frame's hand-over to a pool thread when every pool thread is busy: a thread on its way back
// still takes the frame, and a thread held by a long task gives it back to the caller.
#include <gtest/gtest.h>

#include <QSemaphore>
#include <QThread>
#include <QThreadPool>

#include <atomic>
#include <chrono>
#include <thread>

#include "Velmor/characterview/VelmorPaintThread.h"
#include "tests/support/WaitFor.h"

namespace velmor {
namespace {

using namespace std::chrono_literals;

// The global pool cut down to one thread, held by a task until `release()`.
class OneBusyThread {
public:
    OneBusyThread() : m_pool(*QThreadPool::globalInstance()), m_max(m_pool.maxThreadCount()) {
        m_pool.setMaxThreadCount(1);
        m_pool.start([this] {
            m_started.release();
            m_gate.acquire();
        });
        m_started.acquire();
    }
    ~OneBusyThread() {
        release();
        m_pool.waitForDone();
        m_pool.setMaxThreadCount(m_max);
    }
    void release() {
        if (!m_released.exchange(true)) m_gate.release();
    }

private:
    QThreadPool& m_pool;
    int m_max;
    QSemaphore m_started, m_gate;
    std::atomic<bool> m_released{false};
};

struct Painting {
    std::atomic<int> times{0};
    std::atomic<bool> onPool{false};
    void operator()() {
        ++times;
        onPool = QThreadPool::globalInstance()->contains(QThread::currentThread());
    }
};

// The one pool thread frees up only after the frame was handed over: the frame waits for it and is
// painted there, not on the caller's thread with Qt splitting every fill.
TEST(VelmorPaintThreadTest, AFrameWaitsForTheThreadComingBack) {
    OneBusyThread busy;
    Painting painting;
    std::atomic<bool> entered{false};
    std::thread caller([&] {
        entered = true;
        VelmorPaintThread::run([&] { painting(); }, 60s);
    });
    VELMOR_WAIT_TRUE(entered, 5000);
    busy.release();
    caller.join();
    EXPECT_EQ(painting.times, 1);
    EXPECT_TRUE(painting.onPool);
}

// A thread that does not come back within the wait: the caller takes the frame back and paints it
// once, and nothing is left queued to paint it again.
TEST(VelmorPaintThreadTest, AFrameNoThreadTakesUpIsPaintedOnceByTheCaller) {
    Painting painting;
    {
        OneBusyThread busy;
        VelmorPaintThread::run([&] { painting(); }, 1ms);
        EXPECT_EQ(painting.times, 1);
        EXPECT_FALSE(painting.onPool);
    }
    // The pool has run all it had once its thread was let go.
    EXPECT_EQ(painting.times, 1);
}

}  // namespace
}  // namespace velmor
