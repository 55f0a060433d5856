#pragma once
// The wall time of each tick of a frame bench, reported as the median and the 99th percentile in
// microseconds: what a frame clock feels, where a mean over iterations hides the slow frames. Beside
// it the processor time of each tick over all threads of the process (getrusage RUSAGE_SELF), so
// the paint threads' work counts, not only the calling thread's.

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <vector>

#include <benchmark/benchmark.h>

namespace velmor::bench {

class TickTimes {
public:
    TickTimes() {
        m_ns.reserve(1 << 20);
        m_cpuNs.reserve(1 << 20);
    }

    // Processor time of the whole process so far, all threads, in nanoseconds.
    static double processCpuNs() {
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        return (double(usage.ru_utime.tv_sec) + double(usage.ru_stime.tv_sec)) * 1e9 +
               (double(usage.ru_utime.tv_usec) + double(usage.ru_stime.tv_usec)) * 1e3;
    }

    // Times `tick` once.
    template <class Tick>
    void time(Tick&& tick) {
        const double cpuStart = processCpuNs();
        const auto start = std::chrono::steady_clock::now();
        tick();
        const auto end = std::chrono::steady_clock::now();
        const double cpuEnd = processCpuNs();
        if (m_ns.size() < m_ns.capacity()) {
            m_ns.push_back(std::chrono::duration<double, std::nano>(end - start).count());
            m_cpuNs.push_back(cpuEnd - cpuStart);
        }
    }

    void report(benchmark::State& state) {
        if (m_ns.empty()) return;
        auto at = [](std::vector<double>& v, double q) {
            std::sort(v.begin(), v.end());
            return v[static_cast<std::size_t>(q * double(v.size() - 1))] / 1000;
        };
        state.counters["median_us"] = at(m_ns, 0.5);
        state.counters["p99_us"] = at(m_ns, 0.99);
        double cpu = 0;
        for (double ns : m_cpuNs) cpu += ns;
        state.counters["cpu_all_threads_us"] = cpu / double(m_cpuNs.size()) / 1000;
        state.counters["cpu_p99_us"] = at(m_cpuNs, 0.99);
    }

private:
    std::vector<double> m_ns;
    std::vector<double> m_cpuNs;
};

}  // namespace velmor::bench
