#pragma once
// A fixed set of threads that share the chunks of one job at a time with the caller: the
// encoder's products for a single question are too small to hand to new threads each time, and a
// set made once per process keeps each hand-over to a few microseconds. The workers spin a little
// before they sleep, since the next product follows within microseconds. Chunks are claimed one
// at a time by whoever is free, so a worker the scheduler has taken off its processor delays a job
// by at most the chunk it holds. Run from one thread at a time.

#include <atomic>
#include <cstdint>
#include <thread>
#include <type_traits>
#include <vector>

namespace velmor::embed {

class Workers {
public:
    // count threads in all, the caller's included; at least one. Threads are made here.
    explicit Workers(unsigned count);
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    unsigned size() const { return m_count; }

    // Calls fn(chunk) once for every chunk in [0, chunks), on the caller and the workers; returns
    // once all are done.
    template <typename Fn>
    void run(unsigned chunks, Fn&& fn) {
        if (m_count == 1 || chunks <= 1) {
            for (unsigned c = 0; c < chunks; ++c) fn(c);
            return;
        }
        using F = std::remove_reference_t<Fn>;
        m_call = [](void* f, unsigned chunk) { (*static_cast<F*>(f))(chunk); };
        m_fn = const_cast<void*>(static_cast<const void*>(&fn));
        start(chunks);
        help();
        finish(chunks);
    }

    // The processors this thread may run on, as the scheduler's affinity says.
    static unsigned processors();

private:
    // The job's word: its number (so that a claim made on a finished job's word fails), its
    // chunks and the next chunk to claim.
    static constexpr unsigned kChunkBits = 20;
    static constexpr uint64_t kChunkMask = (uint64_t(1) << kChunkBits) - 1;

    void start(unsigned chunks);
    // Claims and runs chunks until none is left.
    void help();
    void finish(unsigned chunks);
    void loop();

    // Constant after construction.
    unsigned m_count;
    std::vector<std::thread> m_threads;
    // Written by the caller before it publishes a job; read by a worker only after it claimed a
    // chunk of that job, which cannot end before the chunk is done.
    void (*m_call)(void*, unsigned) = nullptr;
    void* m_fn = nullptr;
    // Shared with the workers.
    std::atomic<uint64_t> m_job{0};
    std::atomic<uint32_t> m_done{0};   // chunks of the current job done
    std::atomic<uint32_t> m_round{0};  // one more for each job, and for the stop: what workers wait on
    std::atomic<bool> m_stop{false};
};

}  // namespace velmor::embed
