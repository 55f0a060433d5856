// The chat host's two costly answers, each beside one plain wire::encode of the same data measured
// in the same run. Counters: "vsEncode", the answer's best time over the encode's (target within
// 2), and "peakOverBytes", the growth of the peak resident size over the data's size (target
// under 3).
//   KeptLinesDay: chat-lines of a 16 MiB kept day: the file read, the lines built and fitted to
//     one link frame (dropping the oldest by eighths). Its "fitOnlyVsEncode" counter is the fitting
//     alone over one encode of all the day's lines.
//   FittedEnded: an "ended" event whose final text is 3,000,000 letters, cut to one frame.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"
#include "velmor_helper/chat/ChatEventMap.h"
#include "velmor_helper/chat/ChatKeptRecord.h"
#include "velmor_helper/chat/HelperChatHost.h"
#include "velmor_helper/door/ShimDoor.h"

namespace velmor {
namespace {

constexpr std::size_t kDayBytes = 16 * 1024 * 1024;
constexpr const char* kTalk = "chat-2026-12-16";

long statusKiB(const char* field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
    return 0;
}

void resetPeak() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

template <typename Work>
double seconds(Work&& work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Chat {
    Chat() {
        folder = std::filesystem::temp_directory_path().string() + "/velmor-chat-bench-" +
                 std::to_string(::getpid());
        std::filesystem::create_directories(folder);
        std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
        HelperChatHost::Setup setup;
        setup.folder = folder;
        HelperChatHost::Services services;
        services.executor = io.get_executor();
        services.shims = ShimDoor::open(folder, nullptr, nullptr, nullptr).value();
        services.push = [](const ChatEventWire&) {};
        chat = HelperChatHost::make(std::move(setup), std::move(services)).value();
        // A long day: the person's and the agent's lines, about 400 bytes each.
        const std::string file = chat->chatFolder() + "/kept/" + kTalk + ".jsonl";
        std::ofstream out(file, std::ios::binary);
        std::size_t bytes = 0;
        for (int i = 0; bytes < kDayBytes; ++i) {
            nlohmann::json line{
                {"at", "2026-12-16T10:00:00+01:00"},
                {"who", i % 2 ? "agent" : "person"},
                {"text", "Line " + std::to_string(i) + ": \"quoted\" words\n" + std::string(320, 'w')},
                {"id", std::to_string(1000000000000000 + i)},
                {"origin", i % 2 ? "agent" : "typed"}};
            std::string text = wire::encode(line) + "\n";
            out << text;
            bytes += text.size();
        }
        out.close();
        std::filesystem::permissions(
            file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    }
    ~Chat() {
        chat.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
    std::string folder;
    asio::io_context io;
    std::shared_ptr<HelperChatHost> chat;
};

Chat& chat() {
    static Chat made;
    return made;
}

void BM_KeptLinesDay(benchmark::State& state) {
    auto& bench = chat();
    auto all = *bench.chat->keptLines("chat-none");  // warm
    // The same day's lines, unfitted, for the plain encode.
    std::vector<ChatLineWire> lines;
    {
        std::ifstream in(bench.chat->chatFolder() + "/kept/" + kTalk + ".jsonl");
        for (std::string line; std::getline(in, line);)
            lines.push_back(*ChatLineWire::fromJson(nlohmann::json::parse(line)));
    }
    double encode = 1e9, fitOnly = 1e9, best = 1e9, peak = 0;
    for (int i = 0; i < 3; ++i) {
        encode = std::min(
            encode, seconds([&] {
                nlohmann::json list = nlohmann::json::array();
                for (const auto& line : lines) list.push_back(line.toJson());
                benchmark::DoNotOptimize(wire::encode(nlohmann::json{{"talk", kTalk}, {"lines", list}}));
            }));
        fitOnly = std::min(
            fitOnly, seconds([&] { benchmark::DoNotOptimize(ChatKeptRecord::fittedLines(kTalk, lines)); }));
    }
    std::size_t kept = 0;
    for (auto _ : state) {
        long before = statusKiB("VmRSS:");
        resetPeak();
        best = std::min(best, seconds([&] { kept = bench.chat->keptLines(kTalk)->size(); }));
        peak = std::max(peak, (statusKiB("VmHWM:") - before) * 1024.0 / kDayBytes);
    }
    state.counters["vsEncode"] = best / encode;
    state.counters["fitOnlyVsEncode"] = fitOnly / encode;
    state.counters["peakOverBytes"] = peak;
    state.counters["linesKept"] = static_cast<double>(kept);
    state.counters["linesInDay"] = static_cast<double>(lines.size());
    benchmark::DoNotOptimize(all);
}
BENCHMARK(BM_KeptLinesDay)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FittedEnded(benchmark::State& state) {
    ChatEventWire ended;
    ended.talk = kTalk;
    ended.turn = "5b1c0e7a-0000-4000-8000-000000000000";
    ended.kind = ChatEventKind::Ended;
    ended.reason = TurnEndReason::Done;
    ended.text = std::string(3'000'000, 'a');
    double encode = 1e9, best = 1e9, peak = 0;
    for (int i = 0; i < 3; ++i)
        encode = std::min(encode, seconds([&] { benchmark::DoNotOptimize(wire::encode(ended.toJson())); }));
    for (auto _ : state) {
        long before = statusKiB("VmRSS:");
        resetPeak();
        best = std::min(best, seconds([&] { benchmark::DoNotOptimize(ChatEventMap::fitted(ended)); }));
        peak = std::max(peak, (statusKiB("VmHWM:") - before) * 1024.0 / 3'000'000.0);
    }
    state.counters["vsEncode"] = best / encode;
    state.counters["peakOverBytes"] = peak;
}
BENCHMARK(BM_FittedEnded)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace velmor

BENCHMARK_MAIN();
