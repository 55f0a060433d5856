#pragma once
// The wall time of each tick of a frame bench, reported as the median and the 99th percentile in
// microseconds: what a frame clock feels, where a mean over iterations hides the slow frames.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include <benchmark/benchmark.h>

namespace velmor::bench {

class TickTimes {
public:
    TickTimes() { m_ns.reserve(1 << 20); }

    // Times `tick` once.
    template <class Tick>
    void time(Tick&& tick) {
        const auto start = std::chrono::steady_clock::now();
        tick();
        const auto end = std::chrono::steady_clock::now();
        if (m_ns.size() < m_ns.capacity())
            m_ns.push_back(std::chrono::duration<double, std::nano>(end - start).count());
    }

    void report(benchmark::State& state) {
        if (m_ns.empty()) return;
        std::sort(m_ns.begin(), m_ns.end());
        auto at = [&](double q) {
            return m_ns[static_cast<std::size_t>(q * double(m_ns.size() - 1))] / 1000;
        };
        state.counters["median_us"] = at(0.5);
        state.counters["p99_us"] = at(0.99);
    }

private:
    std::vector<double> m_ns;
};

}  // namespace velmor::bench
