// Claude Code's stream-json output through the helper: recorded lines piped from a child through
// the process's line reader, the stream-json reader and the session into agent events, beside the
// floor of nlohmann-json parsing the same lines of the same file, each tree read for its type.
// Between them, the two steps of the helper's own reading of the lines from memory: the flat tree
// alone, and the whole line decoded into events. Each side runs once untimed first, so both are
// warm. Target: ChildThroughSession's "cpuMs" at most 1.5 times JsonFloor's. The "maxRssMiB"
// counter is the program's peak resident size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <thread>

#include "shared/json/FlatJson.h"
#include "velmor_helper/claude/ClaudeCodeEvents.h"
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

// The recorded turn as a file, written once and removed at exit.
const std::string& recordedFile(const std::vector<std::string>& lines) {
    static const std::string file = [&] {
        std::string name = "/tmp/velmor-stream-bench-" + std::to_string(::getpid()) + ".jsonl";
        std::ofstream out(name);
        for (const auto& line : lines) out << line << '\n';
        std::atexit(
            [] { ::unlink(("/tmp/velmor-stream-bench-" + std::to_string(::getpid()) + ".jsonl").c_str()); });
        return name;
    }();
    return file;
}

// Reads the file's lines and hands each to `read`, which returns a size the run adds up so no
// step can be left out.
template <typename Read>
std::size_t readLines(const std::string& file, Read&& read) {
    std::ifstream in(file);
    std::string line;
    std::size_t consumed = 0;
    while (std::getline(in, line)) consumed += read(line);
    return consumed;
}

template <typename Read>
void linesBench(benchmark::State& state, Read read) {
    auto lines = recordedTurn(int(state.range(0)));
    const std::string& file = recordedFile(lines);
    benchmark::DoNotOptimize(readLines(file, read));
    double cpu = 0;
    for (auto _ : state) {
        double before = cpuMs();
        benchmark::DoNotOptimize(readLines(file, read));
        cpu += cpuMs() - before;
    }
    state.counters["cpuMs"] = cpu / double(state.iterations());
    state.SetBytesProcessed(std::int64_t(state.iterations() * totalBytes(lines)));
    state.counters["maxRssMiB"] = maxRssMiB();
}

void BM_JsonFloor(benchmark::State& state) {
    linesBench(state, [](const std::string& line) {
        const auto json = nlohmann::json::parse(line);
        return json.at("type").get_ref<const std::string&>().size() + json.size();
    });
}
BENCHMARK(BM_JsonFloor)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_FlatJsonLines(benchmark::State& state) {
    linesBench(state, [](const std::string& line) {
        const auto tree = FlatJson::parse(line, ClaudeCodeEvents::kMaxDepth);
        return tree ? tree->root().member("type")->text().size() + tree->root().size() : 0;
    });
}
BENCHMARK(BM_FlatJsonLines)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_EventsFromLines(benchmark::State& state) {
    linesBench(state, [](const std::string& line) { return ClaudeCodeEvents::parse(line).size(); });
}
BENCHMARK(BM_EventsFromLines)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_ChildThroughSession(benchmark::State& state) {
    auto lines = recordedTurn(int(state.range(0)));
    const std::string& file = recordedFile(lines);
    asio::io_context io;
    auto work = asio::make_work_guard(io);
    std::thread runner([&] { io.run(); });
    int run = 0;
    // One turn: start the session, send, read every event to the end, stop. Returns the CPU time
    // from the send to the last event.
    const auto turn = [&](bool timed) {
        ClaudeCodeLaunch launch;
        // Waits for the turn's line, prints the recorded turn, then waits for stdin to close.
        launch.argv = {"/bin/sh", "-c", "read turn; cat '" + file + "'; cat >/dev/null"};
        launch.folder = "/tmp";
        launch.environment = ClaudeCodeLaunch::buildEnvironment({{"PATH", "/usr/bin:/bin"}}, {});
        launch.tag = "BENCH-" + std::to_string(::getpid()) + "-" + std::to_string(++run);
        auto made = ClaudeCodeSession::create(io.get_executor(), launch, std::chrono::minutes(5));
        if (!made) throw std::runtime_error(made.status().message());
        auto session = std::move(made).value();
        if (timed) state.ResumeTiming();
        double before = cpuMs();
        asio::co_spawn(io, session->send(Turn{"go", {}}), asio::use_future).get();
        std::size_t events = 0;
        auto sent = std::chrono::steady_clock::now();
        while (auto event = session->events()->nextFor(std::chrono::seconds(60))) {
            if (events == 0 && timed)
                state.counters["firstEventMs"] =
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent)
                        .count();
            ++events;
            if (event->is<AgentEvent::Ended>()) break;
        }
        benchmark::DoNotOptimize(events);
        const double spent = cpuMs() - before;
        if (timed) state.PauseTiming();
        asio::co_spawn(io, session->stop(), asio::use_future).get();
        while (session->events()->nextFor(std::chrono::seconds(10))) {
        }
        return spent;
    };
    turn(false);
    double cpu = 0;
    for (auto _ : state) {
        state.PauseTiming();
        cpu += turn(true);
        state.ResumeTiming();
    }
    work.reset();
    runner.join();
    state.SetBytesProcessed(std::int64_t(state.iterations() * totalBytes(lines)));
    state.counters["cpuMs"] = cpu / double(state.iterations());
    state.counters["maxRssMiB"] = maxRssMiB();
}
BENCHMARK(BM_ChildThroughSession)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace velmor

BENCHMARK_MAIN();
