// A runner that prints one long line in small pieces (up to the 8 MiB cap): the work per piece
// must not grow with what is already pending, so the cost stays linear in the line's length
// (Complexity reports O(N)). Run: build/bin/bench/LineBufferBench
#include <benchmark/benchmark.h>

#include <string>

#include "Velmor/runner/LineBuffer.h"

namespace {

void BM_LongLineInSmallPieces(benchmark::State& state) {
    const std::string piece(4096, 'x');
    const auto pieces = std::size_t(state.range(0));
    for (auto _ : state) {
        velmor::LineBuffer buffer;
        std::size_t lines = 0;
        for (std::size_t i = 0; i < pieces; ++i) lines += buffer.add(piece).size();
        benchmark::DoNotOptimize(lines);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(pieces * piece.size()));
}
BENCHMARK(BM_LongLineInSmallPieces)->RangeMultiplier(4)->Range(64, 2048)->Complexity(benchmark::oN);

}  // namespace

BENCHMARK_MAIN();
