// velmor-embed at scale: runs the tool's own bench command at 100,000 and 1,000,000 vectors (or the
// sizes given) and checks recall, graph against exact speed and memory; then times the encoder at
// the real model's shape with seeded weights. Prints one line per measurement and exits 1 when a
// target is missed.
//
//   EmbedBench [--sizes 100000,1000000] [--threads T] [--texts 20]

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "embed/Embedder.h"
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
    const double wantSpeedup = n >= 1000000 ? 40 : 10;
    bool ok = j["problems"].empty() && recall >= 0.97 && speedup >= wantSpeedup;
    if (n >= 1000000) ok = ok && build < 1024 && exact - graph < 64;
    std::printf(
        "bench %lld: recall10 %.4f, graph p50 %.2f ms vs exact %.1f ms (%.1fx, want %.0fx), peak build %.0f "
        "MiB, exact scan peak %.0f MiB over the graph search's -> %s\n",
        n, recall, graphP50, exactP50, speedup, wantSpeedup, build, exact - graph, ok ? "ok" : "MISSED");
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
    return ok ? 0 : 1;
}
