// The chat's full load of one day: 2,000 lines of the runner's record and 500 of the helper's kept
// lines decoded and merged, and 1,000 legacy conversations (20 messages each) listed and the
// day's ones read, beside nlohmann-json parsing the same bytes. The full load should stay within
// 1.5 times the plain parse and add under 40 MB of resident memory (the "rss_mb" counter).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "Velmor/chat/ChatHelperLink.h"
#include "Velmor/chat/VelmorAgentChat.h"
#include "Velmor/chat/VelmorDayKeys.h"
#include "Velmor/chat/VelmorThread.h"
#include "Velmor/core/FakeClock.h"
#include "shared/json/RecordCoding.h"
#include "shared/time/WireDate.h"

namespace {

using namespace velmor;

// The input both benchmarks read, built once in the constructor: the record and the kept lines
// stay in memory as JSON text, while the legacy conversations go to files in a temporary directory
// that the destructor removes. The texts are kept undecoded so that each timed pass pays for its
// own parsing.
struct Data {
    std::string dir;
    std::string day;
    std::string recordText;  // what "record show" prints
    std::string linesText;   // the chat-lines reply's payload
    std::vector<std::string> legacyFiles;

    Data() {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/velmor-chat-bench-XXXXXX";
        dir = ::mkdtemp(tmpl);
        const auto now = std::chrono::system_clock::now();
        day = VelmorDayKeys::dayKey(now);
        nlohmann::json entries = nlohmann::json::array();
        for (int i = 0; i < 2000; ++i) {
            // The substr calls drop the separators from the day key, so 2026-03-02 gives an id
            // starting m-20260302-. The hour cycles through 10 to 19, which keeps it at two digits
            // without padding: entry 13 is stamped 13:00 and entry 20 is back at 10:00.
            entries.push_back(
                {{"id",
                  "m-" + day.substr(0, 4) + day.substr(5, 2) + day.substr(8, 2) + "-" + std::to_string(i)},
                 {"t", "2026-03-02T" + std::to_string(10 + i % 10) + ":00:00Z"},
                 {"lane", "day"},
                 {"who", i % 2 ? "velmor" : "user"},
                 {"text", "A line of the day's record, number " + std::to_string(i) + ", with some words."},
                 {"token", "tok-" + std::to_string(i)},
                 {"refs", {{"sources", {{{"file", "notes/a.md"}, {"line", 3}}}}}}});
        }
        recordText = nlohmann::json{{"entries", entries}}.dump();
        nlohmann::json lines = nlohmann::json::array();
        for (int i = 0; i < 500; ++i) {
            lines.push_back({{"at", "2026-03-02T11:" + std::to_string(10 + i % 50) + ":00Z"},
                             {"who", i % 2 ? "agent" : "person"},
                             {"text", "A kept line of the AI chat, number " + std::to_string(i) + "."},
                             {"id", "k" + std::to_string(i)},
                             {"folder", "/home/u/project"},
                             {"session", "0b6f7a1e-6a55-4f4b-9d3c-2f1c4e5a6b7c"}});
        }
        linesText = lines.dump();
        const std::string legacy = dir + "/velmor-chats";
        std::filesystem::create_directories(legacy);
        for (int c = 0; c < 1000; ++c) {
            // The fixed part is 24 characters and the padded number 12, so 36 plus the terminator
            // fits in 40.
            char id[40];
            std::snprintf(id, sizeof id, "5F0C7C5E-2D0B-4C5E-9F63-%012d", c);
            nlohmann::json messages = nlohmann::json::array();
            // Conversations are spread over 200 days, five to each: 0, 200, 400, 600 and 800 are
            // created now, 1 and 201 a day earlier. Their messages follow one second apart, so the
            // last is at created + 19, just before the updated time of created + 20.
            const double created = wire::toWireSeconds(now) - 86400.0 * (c % 200);
            for (int m = 0; m < 20; ++m) {
                char mid[40];
                std::snprintf(mid, sizeof mid, "%08d-0000-4000-8000-%012d", c, m);
                messages.push_back(
                    {{"id", mid},
                     {"role", m % 2 ? "velmor" : "user"},
                     {"text", "An older message of a legacy conversation, message " + std::to_string(m)},
                     {"images", nlohmann::json::array()},
                     {"date", created + m},
                     {"state", "done"},
                     {"tools", nlohmann::json::array()}});
            }
            const std::string path = legacy + "/" + id + ".json";
            // The stream is a temporary, so the file is flushed and closed by the end of this
            // statement, before any benchmark opens it.
            std::ofstream(path) << nlohmann::json{{"id", id},
                                                  {"title", "Conversation " + std::to_string(c)},
                                                  {"created", created},
                                                  {"updated", created + 20},
                                                  {"count", 20},
                                                  {"messages", messages}}
                                       .dump();
            legacyFiles.push_back(path);
        }
    }
    ~Data() {
        // With an error code passed in, a failed removal is ignored and does not throw out of a
        // destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// Built on the first call and shared from then on, since the library may call a benchmark function
// several times while it settles on an iteration count.
Data& data() {
    static Data d;
    return d;
}

class BenchLink final : public ChatHelperLink {
public:
    HelperLinkState::Kind state() const override { return HelperLinkState::Kind::Paired; }
    void start() override {}
    double pairWait() const override { return 10; }
    void chatTurn(const ChatTurnWire&, std::function<void(std::optional<std::string>)> done) override {
        done({});
    }
    void chatStop(const std::string&, bool) override {}
    // Decoded here, as the link decodes a reply, so the load still counts reading the lines.
    void chatLines(const std::string&,
                   std::function<void(std::optional<std::vector<ChatLineWire>>)> done) override {
        done(RecordCoding::decode<std::vector<ChatLineWire>>(data().linesText));
    }
    void chatForget(const std::string&, const std::vector<std::string>&,
                    std::function<void(std::optional<ChatForgotWire>)> done) override {
        done({});
    }
    void chatReplaced(const ChatReplacedWire&, std::function<void(bool)> done) override { done(false); }
    void servers(std::function<void(std::optional<std::vector<ServerSwitchWire>>)> done) override {
        done({});
    }
    void serverSwitch(const ServerSwitchWire&, std::function<void(bool)> done) override { done(false); }
    void ping(std::function<void(bool)> done) override { done(true); }
    std::uint64_t heard() const override { return 0; }
};

// Resident memory in KiB, as the kernel reports it. stol skips the padding after the label and
// stops at the unit. Gives 0 if the line is not found.
long rssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    }
    return 0;
}

void BM_FullLoad(benchmark::State& state) {
    auto& d = data();
    // The link, clock and agent are handed on as pointers, so they are declared before the thread
    // and destroyed after it.
    BenchLink link;
    FakeClock clock;
    VelmorAgentChat::Deps a;
    a.link = &link;
    a.home = d.dir;
    VelmorAgentChat agent(a);
    VelmorThread::Deps t;
    t.link = &link;
    t.agent = &agent;
    t.clock = &clock;
    t.supportDir = d.dir;
    t.folderTop = [&] { return std::optional<std::string>(d.dir); };
    t.runner.takes = [](const std::string&) { return true; };
    t.runner.record = [&](const std::string&, auto done) {
        // As the runner bridge reads the record: the printed object, then each entry.
        auto object = VelmorVerbs::parse(d.recordText);
        // The text is parsed afresh on each request, so every reload pays for it. An entry that
        // fromJson rejects is left out, which would show as a lower "lines" counter.
        std::vector<VelmorEntry> out;
        for (const auto& e : (*object)["entries"]) {
            if (auto entry = VelmorEntry::fromJson(e)) out.push_back(std::move(*entry));
        }
        done({std::move(out), std::nullopt});
    };
    VelmorThread thread(t);
    // Taken once the input and the thread exist, so the counter shows only what the reloads add.
    const long before = rssKiB();
    std::size_t lines = 0;
    for (auto _ : state) {
        thread.reloadAll();
        // Read straight after the reload, which relies on the link and the runner having answered
        // within the call; at() throws if no day was loaded.
        lines = thread.days().at(0).entries.size();
        benchmark::DoNotOptimize(lines);
    }
    state.counters["lines"] = double(lines);
    state.counters["rss_mb"] = double(rssKiB() - before) / 1024.0;
}
BENCHMARK(BM_FullLoad)->Unit(benchmark::kMillisecond);

// The floor: nlohmann-json parsing the same bytes (the record, the kept lines, every legacy file).
void BM_ParseTheSameBytes(benchmark::State& state) {
    auto& d = data();
    for (auto _ : state) {
        benchmark::DoNotOptimize(nlohmann::json::parse(d.recordText));
        benchmark::DoNotOptimize(nlohmann::json::parse(d.linesText));
        for (const auto& path : d.legacyFiles) {
            // Opening and reading each file is inside the timed loop, so the floor includes file
            // access as well as parsing.
            std::ifstream in(path);
            std::stringstream s;
            s << in.rdbuf();
            benchmark::DoNotOptimize(nlohmann::json::parse(s.str()));
        }
    }
}
BENCHMARK(BM_ParseTheSameBytes)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
