// velmor-embed at scale: runs the tool's own bench command at 100,000 and 1,000,000 vectors (or the
// sizes given) and checks recall, graph against exact speed and memory; measures what an exact scan
// of a store of each size adds to the memory of the process that runs it; then times the encoder at
// the real model's shape with seeded weights. Prints one line per measurement and exits 1 when a
// target is missed.
//
//   EmbedBench [--sizes 100000,1000000] [--threads T] [--texts 20]

#include <sys/wait.h>
#include <unistd.h>

#include <random>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "embed/DB.h"
#include "embed/Embedder.h"
#include "embed/Searcher.h"
#include "embed/SeededModel.h"

namespace {

std::string runTool(const std::vector<std::string>& args) {
    std::string cmd = std::string(VELMOR_BIN_DIR) + "/velmor-embed";
    for (const auto& a : args) cmd += " '" + a + "'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

bool benchAt(long long n, const std::string& threads) {
    std::vector<std::string> args = {"bench", "--n", std::to_string(n), "--queries", "200"};
    if (!threads.empty()) args.insert(args.end(), {"--threads", threads});
    const std::string line = runTool(args);
    std::printf("%s", line.c_str());
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) {
        std::printf("bench %lld: no answer\n", n);
        return false;
    }
    const double recall = j["recall10"], graphP50 = j["graph_ms"]["p50"], exactP50 = j["exact_ms"]["p50"];
    const double speedup = graphP50 > 0 ? exactP50 / graphP50 : 0;
    const double build = j["peak_mb"]["build"], graph = j["peak_mb"]["graph_search"],
                 exact = j["peak_mb"]["exact_search"];
    // The targets name 100,000 and 1,000,000 vectors; smaller runs are only checked for problems.
    const double wantSpeedup = n >= 1000000 ? 40 : n >= 100000 ? 10 : 0;
    bool ok = j["problems"].empty() && recall >= 0.97 && speedup >= wantSpeedup;
    if (n >= 1000000) ok = ok && build < 1024 && exact - graph < 64;
    std::printf(
        "bench %lld: recall10 %.4f, graph p50 %.2f ms vs exact %.1f ms (%.1fx, want %.0fx), peak build %.0f "
        "MiB, exact scan peak %.0f MiB over the graph search's -> %s\n",
        n, recall, graphP50, exactP50, speedup, wantSpeedup, build, exact - graph, ok ? "ok" : "MISSED");
    return ok;
}

// VmRSS or VmHWM of this process in MiB.
double statusMb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field, 0) == 0) return std::atof(line.c_str() + std::strlen(field) + 1) / 1024.0;
    return -1;
}

// Runs fn in a child process, so that what it measures is its own memory; answers its verdict.
template <typename Fn>
bool inChild(Fn fn) {
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        const bool ok = fn();
        std::fflush(stdout);
        ::_exit(ok ? 0 : 1);
    }
    int status = 0;
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A store of n random vectors without a graph is made by one child; a fresh child then runs five
// exact scans of it. Its peak over its resident size before the first scan is the scan's own memory
// (a batch of rows, the candidates, SQLite's page cache), which must not grow with the store.
bool exactScanMemory(long long n) {
    using namespace velmor::embed;
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "velmor-embed-scan-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return false;
    const std::string db = tmpl + "/memory.sqlite";
    bool ok = inChild([&] {
        auto store = DB::open(db, true);
        store->exec("create table sections(id integer primary key, hash text)");
        store->exec("create index sections_hash on sections(hash)");
        sqlite3_stmt* v = store->prepare("insert into vectors(hash, v) values (?, ?)");
        sqlite3_stmt* sec = store->prepare("insert into sections(id, hash) values (?, ?)");
        std::mt19937_64 rng(7);
        Blob blob{};
        const float scale = 1.0f / 127 / 20;
        std::memcpy(blob.data(), &scale, 4);
        store->exec("begin");
        for (long long i = 0; i < n; ++i) {
            const std::string hash = "h" + std::to_string(i);
            for (int d = 4; d < BLOB_BYTES; d += 8) {
                const uint64_t r = rng();
                std::memcpy(blob.data() + d, &r, 8);
            }
            sqlite3_bind_text(v, 1, hash.data(), int(hash.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(v, 2, blob.data(), BLOB_BYTES, SQLITE_TRANSIENT);
            sqlite3_step(v), sqlite3_reset(v);
            sqlite3_bind_int64(sec, 1, i);
            sqlite3_bind_text(sec, 2, hash.data(), int(hash.size()), SQLITE_TRANSIENT);
            sqlite3_step(sec), sqlite3_reset(sec);
        }
        store->exec("commit");
        sqlite3_finalize(v), sqlite3_finalize(sec);
        return true;
    });
    ok = ok && inChild([&] {
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const double before = statusMb("VmRSS:");
        Searcher searcher(db, false);
        Vector q(DIM, 1.0f / std::sqrt(float(DIM)));
        std::string line;
        for (int i = 0; i < 5; ++i) line = searcher.search(q.data(), 10, true);
        const double added = statusMb("VmHWM:") - before;
        const bool answered = line.find("\"exact\", \"compared\": " + std::to_string(n)) != std::string::npos;
        const bool fine = answered && before > 0 && added < 64;
        std::printf("exact scan of %lld vectors: resident %.0f MiB before, %.1f MiB added (want under 64) -> %s\n",
                    n, before, added, fine ? "ok" : "MISSED");
        return fine;
    });
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return ok;
}

void encoderSpeed(int texts) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "velmor-embed-encoder-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return;
    const fs::path dir = tmpl;
    velmor::embed::EncoderShape shape;  // the published model's shape, with a small token table
    shape.vocab = 1000, shape.hidden = 384, shape.layers = 12, shape.heads = 12, shape.intermediate = 1536;
    shape.positions = 512, shape.types = 2;
    velmor::embed::writeSeededModel(dir / "e5-small.weights", shape, 1);
    std::string vocab = "<s>\t0\n<pad>\t0\n</s>\t0\n<unk>\t0\n";
    for (int i = 4; i < 1000; ++i) vocab += "\xe2\x96\x81w" + std::to_string(i) + "\t-5\n";
    { std::ofstream(dir / "vocab.tsv") << vocab; }
    auto emb = velmor::embed::Embedder::load(dir);
    for (int words : {8, 30, 120}) {
        std::vector<std::string> batch;
        for (int t = 0; t < texts; ++t) {
            std::string s = "passage:";
            for (int w = 0; w < words; ++w) s += " w" + std::to_string(4 + (t * 31 + w * 7) % 996);
            batch.push_back(s);
        }
        const auto start = std::chrono::steady_clock::now();
        emb->embed(batch);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf(
            "{\"encoder\": \"12 layers, 384 wide, seeded\", \"words\": %d, \"texts_per_second\": %.1f}\n",
            words, double(texts) / secs);
    }
    fs::remove_all(dir);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long long> sizes = {100000, 1000000};
    std::string threads;
    int texts = 20;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string k = argv[i], v = argv[i + 1];
        if (k == "--sizes") {
            sizes.clear();
            std::stringstream ss(v);
            std::string part;
            while (std::getline(ss, part, ',')) sizes.push_back(std::atoll(part.c_str()));
        } else if (k == "--threads") {
            threads = v;
        } else if (k == "--texts") {
            texts = std::atoi(v.c_str());
        }
    }
    encoderSpeed(texts);
    bool ok = true;
    for (long long n : sizes) ok = benchAt(n, threads) && ok;
    for (long long n : sizes) ok = exactScanMemory(n) && ok;
    return ok ? 0 : 1;
}
