/*
 * Shares out one job's chunks through a single atomic word. The caller publishes that word and
 * raises the round, which wakes the workers; caller and workers then claim chunks by
 * compare-and-swap until none is left. The caller finally waits until the count of finished chunks
 * reaches the total, and only then may the next job reuse the call pointers and the count.
 */
#include "embed/Workers.h"

#include <sched.h>

#include <algorithm>
#include <chrono>

namespace velmor::embed {
namespace {

// How long a thread spins on a shared word before it sleeps on it: longer than the gap between
// two products of one question, far shorter than the gap between two questions.
constexpr auto kSpin = std::chrono::microseconds(200);

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// Waits until word differs from value: a short spin, then the kernel.
uint32_t awaitChange(const std::atomic<uint32_t>& word, uint32_t value) {
    uint32_t now;
    const auto until = std::chrono::steady_clock::now() + kSpin;
    for (unsigned i = 1;; ++i) {
        if ((now = word.load(std::memory_order_acquire)) != value) return now;
        relax();
        // The clock is read once in 64 turns, which keeps the spin to a load and a pause.
        if (i % 64 == 0 && std::chrono::steady_clock::now() > until) break;
    }
    while ((now = word.load(std::memory_order_acquire)) == value) word.wait(value, std::memory_order_acquire);
    return now;
}

}  // namespace

Workers::Workers(unsigned count) : m_count(std::max(1u, count)) {
    for (unsigned t = 1; t < m_count; ++t) m_threads.emplace_back([this] { loop(); });
}

Workers::~Workers() {
    // Set before the round is raised: the release there makes the flag visible to a worker that
    // sees the new round.
    m_stop.store(true, std::memory_order_relaxed);
    m_round.fetch_add(1, std::memory_order_release);
    m_round.notify_all();
    for (auto& t : m_threads) t.join();
}

unsigned Workers::processors() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return unsigned(std::max(1, CPU_COUNT(&set)));
}

void Workers::start(unsigned chunks) {
    const uint64_t number = (m_job.load(std::memory_order_relaxed) >> (2 * kChunkBits)) + 1;
    // Cleared before the job's word is released, or a chunk finished early would drop out of the
    // count. The first job with 3 chunks gets the word 1<<40 | 3<<20 | 0.
    m_done.store(0, std::memory_order_relaxed);
    m_job.store(number << (2 * kChunkBits) | uint64_t(chunks) << kChunkBits, std::memory_order_release);
    m_round.fetch_add(1, std::memory_order_release);
    m_round.notify_all();
}

void Workers::help() {
    uint64_t job = m_job.load(std::memory_order_acquire);
    for (;;) {
        const uint64_t next = job & kChunkMask, chunks = (job >> kChunkBits) & kChunkMask;
        if (next >= chunks) return;
        // Adding 1 advances the next chunk; a failed swap reloads job, so the bounds are tested
        // again.
        if (!m_job.compare_exchange_weak(job, job + 1, std::memory_order_acq_rel, std::memory_order_acquire))
            continue;
        m_call(m_fn, unsigned(next));
        const uint32_t done = m_done.fetch_add(1, std::memory_order_acq_rel) + 1;
        if (done == chunks) m_done.notify_one();
        job = m_job.load(std::memory_order_acquire);
    }
}

void Workers::finish(unsigned chunks) {
    for (uint32_t done = m_done.load(std::memory_order_acquire); done != chunks;)
        done = awaitChange(m_done, done);
}

void Workers::loop() {
    uint32_t seen = 0;
    for (;;) {
        seen = awaitChange(m_round, seen);
        if (m_stop.load(std::memory_order_relaxed)) return;
        help();
    }
}

}  // namespace velmor::embed
