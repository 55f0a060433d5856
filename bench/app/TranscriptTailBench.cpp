// One refresh of the agent list adopting 50 tails of 2,000 compact records each, as the runner's
// lines reach it: base64 and JSON decoding, the replay through the board's event handling and the
// merge into the board. "FirstRefresh" is the first read, a list that has seen none of the tails,
// every tail decoded and replayed: target under 50 ms. "Refresh" a later refresh of the same list,
// its tails unchanged since the last. The floor does the decoding of the same lines with nlohmann:
// base64, then a tree of each object, each record read for its kind.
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
    const auto firstRead = [&] {
        velmor::VelmorAgentList list({&board, {}, {}, nullptr});
        for (const std::string& line : tails().lines) list.line(line);
    };
    firstRead();  // warm: the same work once untimed, as the floor has
    for (auto _ : state) firstRead();
    if (board.sessions().at("s0").lastRun->command != "echo t399") state.SkipWithError("no replay");
}
BENCHMARK(BM_FirstRefreshAdoptingTails)->Unit(benchmark::kMillisecond);

// The first read's decoding alone (base64 and JSON into records), without the replay.
void BM_DecodeTails(benchmark::State& state) {
    for (auto _ : state) {
        for (const std::string& line : tails().lines) {
            auto tail = velmor::TranscriptTail::decode(line);
            benchmark::DoNotOptimize(tail.isOk() ? tail.value().lines.size() : 0);
        }
    }
}
BENCHMARK(BM_DecodeTails)->Unit(benchmark::kMillisecond);

void BM_FloorParseSameBytes(benchmark::State& state) {
    const auto read = [] {
        std::size_t kinds = 0;
        for (const std::string& line : tails().lines) {
            const QByteArray bytes =
                QByteArray::fromBase64(QByteArray::fromRawData(line.data(), qsizetype(line.size()))
                                           .mid(velmor::TranscriptTail::kPrefix.size()));
            const Json tail = Json::parse(bytes.begin(), bytes.end());
            for (const Json& record : tail.at("lines"))
                kinds += record.at("t").get_ref<const std::string&>().size();
        }
        return kinds;
    };
    benchmark::DoNotOptimize(read());
    for (auto _ : state) benchmark::DoNotOptimize(read());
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
