// One refresh of the agent list adopting 50 tails as the runner sends them: at most 300 compact
// records a tail, each text and each string of a tool's input cut at 2,000 characters, written by
// Python's json.dumps(ensure_ascii=False) and then base64. The records follow a coding session's
// turns: a prompt, replies, files read, searched, edited and written, commands and their output, a
// task list, the turn's end; most texts and tool inputs are long, some carry characters outside
// ASCII, quotes, backslashes and new lines, and every record has a time of its own.
//
// "FirstRefresh" is the first read, a list that has seen none of the tails, on a board whose
// sessions hold no replay yet: every tail decoded and replayed, target under 50 ms. "Refresh" a
// later refresh of the same list, its tails unchanged since the last. The floor decodes the same
// lines with nlohmann: base64, then a tree of each object, each record read for its kind.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QCoreApplication>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>

#include "Velmor/board/VelmorBoard.h"
#include "Velmor/sessions/TranscriptTail.h"
#include "Velmor/sessions/VelmorAgentList.h"

namespace {

using Json = nlohmann::json;
using Ordered = nlohmann::ordered_json;

// The runner's bounds (runner_agents.py: AGENTS_MAX, TAIL_RECORDS, TAIL_TEXT).
constexpr int kTails = 50;
constexpr std::size_t kRecords = 300;
constexpr std::size_t kText = 2000;

// Python's json.dumps(value, ensure_ascii=False): ", " and ": " between items, keys in the order
// given, control characters escaped and everything else written as it is.
void dumpLikePython(const Ordered& v, std::string& out) {
    switch (v.type()) {
        case Ordered::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, item] : v.items()) {
                if (!first) out += ", ";
                first = false;
                dumpLikePython(Ordered(key), out);
                out += ": ";
                dumpLikePython(item, out);
            }
            out += '}';
            return;
        }
        case Ordered::value_t::array: {
            out += '[';
            bool first = true;
            for (const Ordered& item : v) {
                if (!first) out += ", ";
                first = false;
                dumpLikePython(item, out);
            }
            out += ']';
            return;
        }
        case Ordered::value_t::string: {
            out += '"';
            for (const char c : v.get_ref<const std::string&>()) {
                const auto u = static_cast<unsigned char>(c);
                if (c == '"' || c == '\\') {
                    out += '\\';
                    out += c;
                } else if (c == '\n') {
                    out += "\\n";
                } else if (c == '\r') {
                    out += "\\r";
                } else if (c == '\t') {
                    out += "\\t";
                } else if (c == '\b') {
                    out += "\\b";
                } else if (c == '\f') {
                    out += "\\f";
                } else if (u < 0x20) {
                    static const char hex[] = "0123456789abcdef";
                    out += "\\u00";
                    out += hex[u >> 4];
                    out += hex[u & 15];
                } else {
                    out += c;
                }
            }
            out += '"';
            return;
        }
        default:
            out += v.dump();
    }
}

// A coding session's transcript, compacted as the runner compacts it; one seed per session.
class Session {
public:
    explicit Session(std::uint64_t seed) : m_state(seed) {}

    std::vector<Ordered> records() {
        std::vector<Ordered> out;
        while (out.size() < kRecords + 40) turn(out);
        // The runner keeps the last records.
        out.erase(out.begin(), out.end() - kRecords);
        return out;
    }
    const std::string& lastCommand() const { return m_lastCommand; }

private:
    std::uint64_t next() {
        // splitmix64: the same texts on every machine.
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    std::size_t between(std::size_t low, std::size_t high) { return low + next() % (high - low + 1); }
    bool oneIn(std::uint64_t n) { return next() % n == 0; }

    // The first `kText` characters (code points), as the runner's cut().
    static std::string cut(const std::string& text) {
        std::size_t at = 0, chars = 0;
        while (at < text.size() && chars < kText) {
            const auto c = static_cast<unsigned char>(text[at]);
            at += c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            ++chars;
        }
        return text.substr(0, at);
    }

    std::string prose(std::size_t length) {
        static const char* const words[] = {
            "the",      "parser",   "reads",   "each",  "line",     "and",     "keeps", "only",
            "what",     "replay",   "needs",   "so",    "a",        "session", "with",  "long",
            "output",   "stays",    "fast",    "when",  "test",     "fails",   "we",    "should",
            "check",    "`config`", "folder",  "first", "then",     "build",   "again", "it",
            "looks",    "like",     "timeout", "is",    "too",      "short",   "for",   "CI",
            "naïve",    "café",     "→",       "✓",     "résumé",   "日本語",  "the",   "file",
            "\"quoted", "words\"",  "path/to", "it's",  "function", "returns", "null",  "instead",
        };
        std::string out;
        while (out.size() < length) {
            if (!out.empty()) out += oneIn(9) ? ".\n\n" : oneIn(7) ? ". " : " ";
            out += words[next() % std::size(words)];
        }
        return out;
    }

    std::string code(std::size_t length, bool numbered = false) {
        static const char* const lines[] = {
            "    const auto parsed = parse(text, \"utf-8\");",
            "    if (!parsed) return Status::corrupt(\"The text is not valid JSON.\");",
            "\tfor (std::size_t i = 0; i < items.size(); ++i) out += items[i] + \"\\n\";",
            "}",
            "// Keeps the last one: a later key replaces an earlier one.",
            "    std::string path = root + \"/\" + name;  // “quoted” in the docs",
            "def compact(records):",
            "        return {\"t\": \"tool\", \"id\": b[\"id\"], \"input\": tool_input}",
            "",
            "    EXPECT_EQ(read.value().lines.size(), 2u) << \"C:\\\\path\\\\file\";",
        };
        std::string out;
        int number = int(between(1, 400));
        while (out.size() < length) {
            if (numbered) out += std::to_string(number++) + "→";
            out += lines[next() % std::size(lines)];
            out += '\n';
        }
        return out;
    }

    std::string id() {
        static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        std::string out = "toolu_01";
        for (int i = 0; i < 22; ++i) out += alphabet[next() % 62];
        return out;
    }

    // Claude Code's form, a time of its own on every record.
    std::string at() {
        m_millis += between(150, 9000);
        const std::uint64_t s = m_millis / 1000;
        char text[32];
        std::snprintf(text, sizeof text, "2026-03-01T%02u:%02u:%02u.%03uZ", unsigned(10 + s / 3600 % 12),
                      unsigned(s / 60 % 60), unsigned(s % 60), unsigned(m_millis % 1000));
        return text;
    }

    void tool(std::vector<Ordered>& out, const std::string& name, Ordered input, const std::string& result,
              bool error = false) {
        // Strings are cut, other values kept only when small.
        Ordered kept = Ordered::object();
        for (auto& [key, value] : input.items()) {
            if (value.is_string())
                kept[key] = cut(value.get<std::string>());
            else if (value.dump().size() <= kText)
                kept[key] = value;
        }
        const std::string call = id();
        out.push_back({{"at", at()}, {"t", "tool"}, {"id", call}, {"name", name}, {"input", kept}});
        out.push_back({{"at", at()}, {"t", "result"}, {"id", call}, {"out", cut(result)}, {"error", error}});
    }

    void turn(std::vector<Ordered>& out) {
        const std::string file = "/home/a/proj/src/module_" + std::to_string(between(1, 60)) + ".cpp";
        std::string ask = prose(between(80, 1400));
        if (oneIn(4)) ask += "\n\n" + code(between(300, 2500));
        out.push_back({{"at", at()}, {"t", "prompt"}, {"human", true}, {"text", cut(ask)}});
        out.push_back({{"at", at()}, {"t", "text"}, {"text", cut(prose(between(60, 500)))}});
        tool(out, "Read", {{"file_path", file}}, code(2600, true));
        tool(out, "Grep",
             {{"pattern", "parse\\(|Status::"},
              {"path", "/home/a/proj/src"},
              {"output_mode", "content"},
              {"-n", true}},
             code(between(300, 1500)));
        tool(out, "Edit",
             {{"file_path", file},
              {"old_string", code(between(100, 1200))},
              {"new_string", code(between(200, 2400))}},
             "The file " + file + " has been updated. Here's the result of running `cat -n` on a snippet:\n" +
                 code(between(600, 1600), true));
        if (oneIn(2)) {
            Ordered todos = Ordered::array();
            for (std::size_t i = 0, n = between(3, 6); i < n; ++i)
                todos.push_back({{"content", prose(between(20, 90))},
                                 {"status", i == 0 ? "in_progress" : "pending"},
                                 {"activeForm", prose(between(20, 90))}});
            tool(out, "TodoWrite", {{"todos", todos}}, "Todos have been modified successfully.");
        }
        m_lastCommand =
            "cd /home/a/proj && cmake --build build -j6 2>&1 | tail -" + std::to_string(between(20, 80));
        tool(out, "Bash", {{"command", m_lastCommand}, {"description", "Build the project"}},
             code(between(200, 2600)), oneIn(5));
        if (oneIn(3))
            tool(out, "Write", {{"file_path", file + ".new"}, {"content", code(2600)}},
                 "File created successfully at: " + file + ".new");
        out.push_back({{"at", at()}, {"t", "text"}, {"text", cut(prose(between(200, 2400)))}});
        out.push_back({{"at", at()}, {"t", "end"}});
    }

    std::uint64_t m_state;
    std::uint64_t m_millis = 0;
    std::string m_lastCommand;
};

struct Tails {
    std::vector<std::string> lines;
    std::string lastCommand;  // of s0, for the check that the replay ran
    std::size_t jsonBytes = 0;
    Tails() {
        for (int i = 0; i < kTails; ++i) {
            Session session(std::uint64_t(i) + 1);
            Ordered lines = Ordered::array();
            for (Ordered& r : session.records()) lines.push_back(std::move(r));
            if (i == 0) lastCommand = session.lastCommand();
            std::string json;
            dumpLikePython(
                {{"session", "s" + std::to_string(i)}, {"config", "/home/a/.claude"}, {"lines", lines}},
                json);
            jsonBytes += json.size();
            this->lines.push_back(std::string(velmor::TranscriptTail::kPrefix) +
                                  QByteArray::fromStdString(json).toBase64().toStdString());
        }
    }
};

const Tails& tails() {
    static const Tails t;
    return t;
}

void count(benchmark::State& state) {
    std::size_t lineBytes = 0;
    for (const std::string& line : tails().lines) lineBytes += line.size();
    state.counters["json_mb"] = double(tails().jsonBytes) / 1e6;
    state.counters["line_mb"] = double(lineBytes) / 1e6;
}

std::unique_ptr<velmor::VelmorBoard> listedBoard() {
    auto board = std::make_unique<velmor::VelmorBoard>();
    const auto now = std::chrono::system_clock::now();
    for (int i = 0; i < kTails; ++i)
        board->put(velmor::BoardSession::make("s" + std::to_string(i), "/w/proj", now));
    return board;
}

bool replayed(const velmor::VelmorBoard& board) {
    const auto& s = board.sessions().at("s0");
    return s.lastRun && s.lastRun->command == tails().lastCommand;
}

void BM_RefreshAdoptingTails(benchmark::State& state) {
    const auto board = listedBoard();
    velmor::VelmorAgentList list({board.get(), {}, {}, nullptr});
    // The first refresh, which saw every tail for the first time.
    for (const std::string& line : tails().lines) list.line(line);
    for (auto _ : state) {
        for (const std::string& line : tails().lines) list.line(line);
    }
    if (!replayed(*board)) state.SkipWithError("no replay");
    count(state);
}
BENCHMARK(BM_RefreshAdoptingTails)->Unit(benchmark::kMillisecond);

void BM_FirstRefreshAdoptingTails(benchmark::State& state) {
    const auto firstRead = [](velmor::VelmorBoard& board) {
        velmor::VelmorAgentList list({&board, {}, {}, nullptr});
        for (const std::string& line : tails().lines) list.line(line);
        return replayed(board);
    };
    // Warm: the same work once untimed, as the floor has.
    if (!firstRead(*listedBoard())) state.SkipWithError("no replay");
    for (auto _ : state) {
        // Each read starts from sessions the list named but no tail has reached yet.
        state.PauseTiming();
        auto board = listedBoard();
        state.ResumeTiming();
        benchmark::DoNotOptimize(firstRead(*board));
        state.PauseTiming();
        board.reset();
        state.ResumeTiming();
    }
    count(state);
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
    count(state);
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
    count(state);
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
