#pragma once
// Runs one frame's painting on a thread of Qt's global pool and waits for it. Qt's raster engine
// splits every fill of more than about a hundred spans across that pool unless it already runs on
// one of its threads; for a picture the size of a drop that is some twenty wake-ups and waits a
// frame, which cost more than the fills (and far more on a busy machine). From a pool thread each
// fill is painted in place: one hand-over a frame instead. When every pool thread is busy, the job
// waits first in the pool's queue: most often the busy thread is the one that painted the last
// frame, still on its way back (on one core it cannot get there before this thread waits). Should
// no thread take it up within kStartWait, some long task holds them all, and the painting runs
// here. The caller's thread is blocked meanwhile, so `paint` may read what the caller owns; it must
// not touch widgets. Allocates nothing once the pool's thread exists and is free at once.

#include <chrono>
#include <limits>
#include <utility>

#include <QRunnable>
#include <QSemaphore>
#include <QThreadPool>

namespace velmor {

class VelmorPaintThread {
public:
    // How long a queued frame waits for a pool thread before it is painted on the caller's.
    static constexpr std::chrono::milliseconds kStartWait{2};

    template <class Paint>
    static void run(Paint&& paint, std::chrono::milliseconds startWait = kStartWait) {
        QThreadPool* pool = QThreadPool::globalInstance();
        if (!pool || pool->contains(QThread::currentThread())) {
            paint();
            return;
        }
        Job<Paint> job(paint);
        if (!pool->tryStart(&job)) {
            pool->start(&job, std::numeric_limits<int>::max());
            // Taken back unstarted, it is the caller's again; not taken, it has started.
            if (!job.started.tryAcquire(1, static_cast<int>(startWait.count())) && pool->tryTake(&job)) {
                paint();
                return;
            }
        }
        job.done.acquire();
    }

private:
    template <class Paint>
    struct Job final : QRunnable {
        explicit Job(Paint& p) : paint(p) { setAutoDelete(false); }
        void run() override {
            started.release();
            paint();
            done.release();  // the last touch of the job: the waiting caller may free it now
        }
        Paint& paint;
        QSemaphore started;
        QSemaphore done;
    };
};

}  // namespace velmor
