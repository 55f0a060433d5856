#pragma once
// Runs one frame's painting on a thread of Qt's global pool and waits for it. Qt's raster engine
// splits every fill of more than about a hundred spans across that pool unless it already runs on
// one of its threads; for a picture the size of a drop that is some twenty wake-ups and waits a
// frame, which cost more than the fills (and far more on a busy machine). From a pool thread each
// fill is painted in place: one hand-over a frame instead. When no pool thread is free at once the
// painting runs here, as before. The caller's thread is blocked meanwhile, so `paint` may read what
// the caller owns; it must not touch widgets. Allocates nothing once the pool's thread exists.

#include <utility>

#include <QRunnable>
#include <QSemaphore>
#include <QThreadPool>

namespace velmor {

class VelmorPaintThread {
public:
    template <class Paint>
    static void run(Paint&& paint) {
        QThreadPool* pool = QThreadPool::globalInstance();
        if (!pool || pool->contains(QThread::currentThread())) {
            paint();
            return;
        }
        Job<Paint> job(paint);
        if (!pool->tryStart(&job)) {
            paint();
            return;
        }
        job.done.acquire();
    }

private:
    template <class Paint>
    struct Job final : QRunnable {
        explicit Job(Paint& p) : paint(p) { setAutoDelete(false); }
        void run() override {
            paint();
            done.release();  // the last touch of the job: the waiting caller may free it now
        }
        Paint& paint;
        QSemaphore done;
    };
};

}  // namespace velmor
