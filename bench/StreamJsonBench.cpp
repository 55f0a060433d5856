// Claude Code's stream-json output through the helper: recorded lines piped from a child through
// the process's line reader, the stream-json reader and the session into agent events, beside the
// floor of nlohmann-json parsing the same lines from memory. The "maxRssMiB" counter is the
// program's peak resident size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "velmor_helper/claude/ClaudeCodeSession.h"

namespace velmor {
namespace {

// One long turn as Claude Code prints it: start, many small text deltas, a tool call and its
// result, the whole text block and the result line.
std::vector<std::string> recordedTurn(int deltas) {
    using nlohmann::json;
    std::vector<std::string> lines;
    lines.push_back(json{{"type", "system"},
                         {"subtype", "init"},
                         {"session_id", "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1"},
                         {"model", "claude-sonnet"},
                         {"tools", json::array({"Bash", "Read", "Edit"})}}
                        .dump());
    lines.push_back(json{{"type", "stream_event"}, {"event", {{"type", "message_start"}}}}.dump());
    std::string whole;
    for (int i = 0; i < deltas; ++i) {
        std::string piece = "word " + std::to_string(i) + " of a streamed reply, ";
        whole += piece;
        lines.push_back(json{{"type", "stream_event"},
                             {"event",
                              {{"type", "content_block_delta"},
                               {"index", 0},
                               {"delta", {{"type", "text_delta"}, {"text", piece}}}}}}
                            .dump());
    }
    lines.push_back(json{{"type", "assistant"},
                         {"message",
                          {{"content", json::array({{{"type", "text"}, {"text", whole}},
                                                    {{"type", "tool_use"},
                                                     {"id", "tu1"},
                                                     {"name", "Bash"},
                                                     {"input", {{"command", "ls -la"}}}}})}}}}
                        .dump());
    lines.push_back(
        json{{"type", "user"},
             {"message",
              {{"content",
                json::array({{{"type", "tool_result"}, {"tool_use_id", "tu1"}, {"content", "total 0"}}})}}}}
            .dump());
    lines.push_back(json{{"type", "result"},
                         {"subtype", "success"},
                         {"session_id", "0f1e2d3c-4b5a-6978-8a9b-acbdcedfe0f1"},
                         {"result", whole},
                         {"total_cost_usd", 0.12},
                         {"usage", {{"input_tokens", 10}, {"output_tokens", 900}}}}
                        .dump());
    return lines;
}

std::size_t totalBytes(const std::vector<std::string>& lines) {
    std::size_t n = 0;
    for (const auto& l : lines) n += l.size() + 1;
    return n;
}

// CPU time of this process (every thread), in milliseconds: on a loaded machine the wall time
// mostly measures the wait for a core, this the work done.
double cpuMs() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

double maxRssMiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_JsonFloor(benchmark::State& state) {
    auto lines = recordedTurn(int(state.range(0)));
    double cpu = 0;
    for (auto _ : state) {
        double before = cpuMs();
        for (const auto& line : lines) benchmark::DoNotOptimize(nlohmann::json::parse(line));
        cpu += cpuMs() - before;
    }
    state.counters["cpuMs"] = cpu / double(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations() * totalBytes(lines)));
    state.counters["maxRssMiB"] = maxRssMiB();
}
BENCHMARK(BM_JsonFloor)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ChildThroughSession(benchmark::State& state) {
    auto lines = recordedTurn(int(state.range(0)));
    std::string file = "/tmp/velmor-stream-bench-" + std::to_string(::getpid()) + ".jsonl";
    {
        std::ofstream out(file);
        for (const auto& line : lines) out << line << '\n';
    }
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    int run = 0;
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ClaudeCodeLaunch launch;
        // Waits for the turn's line, prints the recorded turn, then waits for stdin to close.
        launch.argv = {"/bin/sh", "-c", "read turn; cat '" + file + "'; cat >/dev/null"};
        launch.folder = "/tmp";
        launch.environment = ClaudeCodeLaunch::buildEnvironment({{"PATH", "/usr/bin:/bin"}}, {});
        launch.tag = "BENCH-" + std::to_string(::getpid()) + "-" + std::to_string(++run);
        auto made = ClaudeCodeSession::create(io.get_executor(), launch, std::chrono::minutes(5));
        auto session = std::get<std::shared_ptr<ClaudeCodeSession>>(made);
        state.ResumeTiming();
        double before = cpuMs();
        asio::co_spawn(io, session->send(Turn{"go", {}}), asio::use_future).get();
        std::size_t events = 0;
        auto sent = std::chrono::steady_clock::now();
        while (auto event = session->events()->nextFor(std::chrono::seconds(60))) {
            if (events == 0)
                state.counters["firstEventMs"] =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                        .count();
            ++events;
            if (event->is<AgentEvent::Ended>()) break;
        }
        benchmark::DoNotOptimize(events);
        cpu += cpuMs() - before;
        state.PauseTiming();
        asio::co_spawn(io, session->stop(), asio::use_future).get();
        while (session->events()->nextFor(std::chrono::seconds(10))) {
        }
        state.ResumeTiming();
    }
    work.reset();
    runner.join();
    ::unlink(file.c_str());
    state.SetBytesProcessed(std::int64_t(state.iterations() * totalBytes(lines)));
    state.counters["cpuMs"] = cpu / double(state.iterations());
    state.counters["maxRssMiB"] = maxRssMiB();
}
BENCHMARK(BM_ChildThroughSession)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmor

BENCHMARK_MAIN();
