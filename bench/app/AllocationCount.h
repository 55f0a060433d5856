#pragma once
// Counts the program's heap allocations, for benches that report allocations per iteration. It
// replaces the global operator new, so include it from exactly one file of a bench program.

#include <atomic>
#include <cstdlib>
#include <new>

#include <benchmark/benchmark.h>

namespace velmor::bench {
inline std::atomic<long> g_allocations{0};

inline long allocations() {
    return g_allocations.load(std::memory_order_relaxed);
}

// Reports the allocations since `before` as a per-iteration counter.
inline void countAllocations(benchmark::State& state, long before) {
    state.counters["allocs/iter"] =
        benchmark::Counter(double(allocations() - before), benchmark::Counter::kAvgIterations);
}
}  // namespace velmor::bench

void* operator new(std::size_t n) {
    velmor::bench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
