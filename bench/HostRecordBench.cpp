// The spend record at its read limit: a first full read of a 64 MiB record.jsonl with `spent` and
// `charge` over it, beside the floor of nlohmann-json parsing the same lines read from the same
// file in the same run. Counters: "vsFloor", the record's time over the floor's (target within
// 1.5), and "peakOverBytes", the growth of the peak resident size over the bytes read (target
// under 3).
//   RecordTallySpentCharge: the running sums the session host reads (a fresh HostRecord each
//     time, so nothing is kept from an earlier read).
//   RecordLinesSpentCharge: every line as a RecordLine, then the same sums over the list.
// A read of only what was appended is measured by SessionHostBench's SendAdmission.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "velmor_helper/records/HostRecord.h"

namespace velmor {
namespace {

constexpr std::size_t kRecordBytes = 64 * 1024 * 1024;

// A record as a month of hosted talk leaves it: starts, launches and turns with costs.
const std::string& recordFolder() {
    static const std::string folder = [] {
        std::string made = std::filesystem::temp_directory_path().string() + "/velmor-record-bench-" +
                           std::to_string(::getpid());
        std::filesystem::create_directories(made);
        std::filesystem::permissions(made, std::filesystem::perms::owner_all);
        auto record = HostRecord::over(made);
        std::ofstream out(record->file(), std::ios::binary);
        auto now = std::chrono::system_clock::now();
        std::size_t bytes = 0;
        for (int i = 0; bytes < kRecordBytes; ++i) {
            auto stamp = HostRecord::stamp(now - std::chrono::minutes(kRecordBytes / 256 - i));
            RecordLine line;
            line.at = stamp.at;
            line.day = stamp.day;
            line.month = stamp.month;
            line.event = i % 10 == 0 ? "start" : i % 10 == 1 ? "launch" : "turn";
            line.talk = "talk-" + std::to_string(i / 10);
            line.session = "0f1e2d3c-4b5a-6978-8a9b-" + std::to_string(100000000000 + i / 10);
            line.kind = "chat";
            if (line.event == "turn") {
                line.costUSD = 0.0125;
                line.sessionTotalUSD = 0.0125 * (i % 10 - 1);
                line.status = "done";
            }
            std::string text = line.toJson().dump() + "\n";
            out << text;
            bytes += text.size();
        }
        std::filesystem::permissions(
            record->file(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        return made;
    }();
    return folder;
}

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return 0;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// The floor: the same file read whole and each line parsed by nlohmann-json.
double floorSeconds(const std::string& file) {
    auto start = std::chrono::steady_clock::now();
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t parsed = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        auto value = nlohmann::json::parse(text.begin() + at, text.begin() + end, nullptr, false);
        parsed += !value.is_discarded();
        at = end + 1;
    }
    benchmark::DoNotOptimize(parsed);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_NlohmannFloor(benchmark::State& state) {
    HostRecord record(recordFolder() + "/record.jsonl");
    for (auto _ : state) benchmark::DoNotOptimize(floorSeconds(record.file()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecordBytes);
}
BENCHMARK(BM_NlohmannFloor)->Unit(benchmark::kMillisecond)->Iterations(3);

// Times `read` (which returns the bytes it read) at its best of the run, and its peak memory.
template <typename Read>
void measure(benchmark::State& state, Read&& read) {
    const std::string file = recordFolder() + "/record.jsonl";
    double floor = floorSeconds(file);
    for (int i = 0; i < 2; ++i) floor = std::min(floor, floorSeconds(file));
    double best = 1e9;
    double peakOverBytes = 0;
    for (auto _ : state) {
        long before = statusKiB("VmRSS:");
        resetPeak();
        auto start = std::chrono::steady_clock::now();
        const std::uint64_t bytes = read(file);
        best =
            std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        peakOverBytes =
            std::max(peakOverBytes, (statusKiB("VmHWM:") - before) * 1024.0 / static_cast<double>(bytes));
    }
    state.counters["vsFloor"] = best / floor;
    state.counters["peakOverBytes"] = peakOverBytes;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kRecordBytes);
}

void BM_RecordTallySpentCharge(benchmark::State& state) {
    std::size_t count = 0;
    measure(state, [&](const std::string& file) {
        HostRecord record(file);
        auto read = record.tally();
        const auto now = HostRecord::stamp(std::chrono::system_clock::now());
        auto spent = read.tally.spent(now.day, now.month);
        auto charge = read.tally.charge(0.05, read.tally.lastSession("talk-0"), true, now.day);
        benchmark::DoNotOptimize(spent);
        benchmark::DoNotOptimize(charge);
        count = read.tally.lines();
        return read.bytes;
    });
    state.counters["lines"] = static_cast<double>(count);
}
BENCHMARK(BM_RecordTallySpentCharge)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RecordLinesSpentCharge(benchmark::State& state) {
    std::size_t count = 0;
    measure(state, [&](const std::string& file) {
        HostRecord record(file);
        auto read = record.lines();
        auto spent = HostRecord::spent(read.lines, std::chrono::system_clock::now());
        auto session = read.lines.empty() ? std::nullopt : read.lines.back().session;
        auto charge = HostRecord::charge(0.05, session, true,
                                         HostRecord::stamp(std::chrono::system_clock::now()).day, read.lines);
        benchmark::DoNotOptimize(spent);
        benchmark::DoNotOptimize(charge);
        count = read.lines.size();
        return read.bytes;
    });
    state.counters["lines"] = static_cast<double>(count);
}
BENCHMARK(BM_RecordLinesSpentCharge)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velmor

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ignored;
    std::filesystem::remove_all(velmor::recordFolder(), ignored);
    return 0;
}
