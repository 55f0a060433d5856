// One keystroke in the prayer-city picker over the shipped city list: the ranked search (limit 6),
// the check of the typed text and the naming of the saved city, beside a brute-force substring scan
// over names folded once (the floor). Also the list's size in memory.
//
//   CareCitySearchBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Velmor/reminders/CareCities.h"
#include "VelmorBuildPaths.h"

namespace {

using namespace velmor;

const std::vector<CareCity>& shipped() {
    CareCities::setShippedEngine(std::string(VELMOR_SOURCE_DIR) + "/resources/engine");
    return CareCities::shippedCities();
}

const char* const kQueries[] = {"ca", "new", "القاه", "sao paulo", "x"};

void Keystroke(benchmark::State& state) {
    const auto& list = shipped();
    std::size_t i = 0;
    for (auto _ : state) {
        const char* q = kQueries[i++ % std::size(kQueries)];
        benchmark::DoNotOptimize(CareCities::search(q, list, 6));
        benchmark::DoNotOptimize(CareCities::find(q, list));
        benchmark::DoNotOptimize(CareCities::knownCity("Cairo, EG"));
    }
    state.counters["cities"] = static_cast<double>(list.size());
    std::size_t bytes = list.capacity() * sizeof(CareCity);
    for (const auto& c : list)
        bytes += c.name.capacity() + c.country.capacity() + (c.arabic ? c.arabic->capacity() : 0);
    state.counters["list_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(Keystroke)->Unit(benchmark::kMicrosecond);

// The ranked search alone, to set beside the floor.
void Search(benchmark::State& state) {
    const auto& list = shipped();
    std::size_t i = 0;
    for (auto _ : state)
        benchmark::DoNotOptimize(CareCities::search(kQueries[i++ % std::size(kQueries)], list, 6));
}
BENCHMARK(Search)->Unit(benchmark::kMicrosecond);

void FloorSubstringScan(benchmark::State& state) {
    const auto& list = shipped();
    std::vector<std::string> folded;
    for (const auto& c : list)
        folded.push_back(CareCities::fold(c.name) + "\n" + CareCities::fold(c.arabic.value_or("")));
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string q = CareCities::fold(kQueries[i++ % std::size(kQueries)]);
        std::vector<std::size_t> hits;
        for (std::size_t k = 0; k < folded.size(); ++k) {
            if (folded[k].find(q) != std::string::npos) hits.push_back(k);
        }
        benchmark::DoNotOptimize(hits);
    }
}
BENCHMARK(FloorSubstringScan)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
