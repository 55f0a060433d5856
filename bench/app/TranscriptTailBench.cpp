// One refresh of the agent list adopting 50 tails of 2,000 compact records each, as the runner's
// lines reach it: base64 and JSON decoding, the replay through the board's event handling and the
// merge into the board. Beside it, nlohmann-json's parse of the same JSON bytes as the floor.
// "Refresh" is a later refresh of the same list, its tails unchanged since the last (target under
// 50 ms); "FirstRefresh" a list that has seen none of them, every tail decoded and replayed.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <nlohmann/json.hpp>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/sessions/TranscriptTail.h"
#include "Velmor/sessions/VelmorAgentList.h"

namespace {

using Json = nlohmann::json;

constexpr int kTails = 50;
constexpr int kRecords = 2000;

Json records() {
    Json lines = Json::array();
    for (int i = 0; lines.size() < kRecords; ++i) {
        const std::string id = "t" + std::to_string(i);
        lines.push_back({{"t", "prompt"},
                         {"human", true},
                         {"text", "Step " + std::to_string(i)},
                         {"at", "2026-03-01T10:00:00Z"}});
        lines.push_back(
            {{"t", "tool"}, {"id", id}, {"name", "Bash"}, {"input", {{"command", "echo " + id}}}});
        lines.push_back({{"t", "result"}, {"id", id}, {"out", "line one\nline two\n" + id}});
        lines.push_back({{"t", "text"}, {"text", "Printed " + id + "."}});
        lines.push_back({{"t", "end"}, {"at", "2026-03-01T10:00:01.5Z"}});
    }
    return lines;
}

struct Tails {
    std::vector<std::string> json;
    std::vector<std::string> lines;
    Tails() {
        const Json r = records();
        for (int i = 0; i < kTails; ++i) {
            json.push_back(Json{
                {"session", "s" + std::to_string(i)},
                {"config", "/home/a/.claude"},
                {"lines", r}}.dump());
            lines.push_back(std::string(velmor::TranscriptTail::kPrefix) +
                            QByteArray::fromStdString(json.back()).toBase64().toStdString());
        }
    }
};

const Tails& tails() {
    static const Tails t;
    return t;
}

void BM_RefreshAdoptingTails(benchmark::State& state) {
    velmor::VelmorBoard board;
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < kTails; ++i) {
        board.put(velmor::BoardSession::make("s" + std::to_string(i), "/w/proj", now));
    }
    velmor::VelmorAgentList list({&board, {}, {}, nullptr});
    // The first refresh, which saw every tail for the first time.
    for (const std::string& line : tails().lines) list.line(line);
    for (auto _ : state) {
        for (const std::string& line : tails().lines) list.line(line);
    }
    if (board.sessions().at("s0").lastRun->command != "echo t399") state.SkipWithError("no replay");
}
BENCHMARK(BM_RefreshAdoptingTails)->Unit(benchmark::kMillisecond);

void BM_FirstRefreshAdoptingTails(benchmark::State& state) {
    velmor::VelmorBoard board;
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < kTails; ++i) {
        board.put(velmor::BoardSession::make("s" + std::to_string(i), "/w/proj", now));
    }
    for (auto _ : state) {
        velmor::VelmorAgentList list({&board, {}, {}, nullptr});
        for (const std::string& line : tails().lines) list.line(line);
    }
    if (board.sessions().at("s0").lastRun->command != "echo t399") state.SkipWithError("no replay");
}
BENCHMARK(BM_FirstRefreshAdoptingTails)->Unit(benchmark::kMillisecond);

void BM_FloorParseSameBytes(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& json : tails().json) {
            benchmark::DoNotOptimize(Json::parse(json));
        }
    }
}
BENCHMARK(BM_FloorParseSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
