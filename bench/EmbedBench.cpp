// velmor-embed at scale: times the encoder at the real model's shape with seeded weights; runs the
// tool's own bench command at 100,000 and 1,000,000 vectors (or the sizes given) and checks its
// problems, recall and build memory; then, on a store of each size, compares the graph search with
// the exact scan side by side in processor time and measures what the scan adds to the memory of
// the process that runs it. Prints one line per measurement and exits 1 when a target is missed.
//
//   EmbedBench [--sizes 100000,1000000] [--threads T] [--texts 20] [--only side|command|gemm]
//              [--openblas LIBRARY]
//
// --only runs one part alone: the side-by-side comparison, the whole search command at 100,000
// notes, or the encoder's speed with its matrix products against OpenBLAS's sgemm (loaded at run
// time from --openblas, else libopenblas.so.0 on the loader's path).

#include <dlfcn.h>
#include <fcntl.h>
#include <immintrin.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <usearch.h>

#include <numkong/dot.h>
#include <numkong/dots.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "VelmorBuildPaths.h"
#include "embed/ANN.h"
#include "embed/Constants.h"
#include "embed/DB.h"
#include "embed/Embedder.h"
#include "embed/GraphCache.h"
#include "embed/GraphUpdate.h"
#include "embed/Linear.h"
#include "embed/PieceLookup.h"
#include "embed/Searcher.h"
#include "embed/SeededModel.h"
#include "embed/Tokenizer.h"

namespace {

// Runs the tool and answers its standard output; a run that did not end with status 0 is said
// plainly, with the signal that ended it, so a killed run is never mistaken for one with no answer.
std::string runTool(const std::vector<std::string>& args) {
    std::string cmd = std::string(VELMOR_BIN_DIR) + "/velmor-embed";
    for (const auto& a : args) cmd += " '" + a + "'";
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        std::printf("cannot start %s\n", cmd.c_str());
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int status = ::pclose(p);
    if (status == -1)
        std::printf("%s: its end was not seen\n", cmd.c_str());
    else if (WIFSIGNALED(status))
        std::printf("%s: killed by signal %d (%s)%s\n", cmd.c_str(), WTERMSIG(status),
                    strsignal(WTERMSIG(status)),
                    WTERMSIG(status) == SIGKILL
                        ? "; a kill without a message is most often the kernel's out-of-memory killer"
                        : "");
    else if (WEXITSTATUS(status) != 0)
        std::printf("%s: exit status %d\n", cmd.c_str(), WEXITSTATUS(status));
    return out;
}

// The bench command's own line: problems, recall and the build's peak memory. Its wall-clock
// latencies are printed for reference; the speed target is checked side by side below.
bool benchAt(long long n, const std::string& threads) {
    std::vector<std::string> args = {"bench", "--n", std::to_string(n), "--queries", "200"};
    if (!threads.empty()) args.insert(args.end(), {"--threads", threads});
    const auto started = std::chrono::steady_clock::now();
    const std::string line = runTool(args);
    const double minutes =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() / 60;
    std::printf("%s", line.c_str());
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) {
        std::printf("bench %lld: no answer after %.1f minutes\n", n, minutes);
        return false;
    }
    const double recall = j["recall10"], graphP50 = j["graph_ms"]["p50"], exactP50 = j["exact_ms"]["p50"];
    const double build = j["peak_mb"]["build"];
    bool ok = j["problems"].empty() && recall >= 0.97;
    if (n >= 1000000) ok = ok && build < 1024;
    std::printf(
        "bench %lld: recall10 %.4f (want 0.97), wall p50 graph %.2f ms vs exact %.1f ms (%.1fx), peak build "
        "%.0f "
        "MiB, %.1f minutes -> %s\n",
        n, recall, graphP50, exactP50, graphP50 > 0 ? exactP50 / graphP50 : 0.0, build, minutes,
        ok ? "ok" : "MISSED");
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
    if (child <= 0 || ::waitpid(child, &status, 0) != child) return false;
    if (WIFSIGNALED(status)) std::printf("measuring child killed by signal %d\n", WTERMSIG(status));
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// This thread's processor time in milliseconds: what a search costs, whatever else the machine runs.
double cpuMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// Keeps a result alive so the compiler cannot drop the work that made it.
template <typename T>
void keepAlive(const T& value) {
    asm volatile("" : : "r"(&value) : "memory");
}

constexpr int kWords[] = {8, 30, 120};  // the text lengths the encoder is timed at

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Clustered unit vectors like the bench command's: n / 50 centres, members spread around them.
class Clusters {
public:
    explicit Clusters(long long n)
        : m_count(n >= 50 ? n / 50 : 1), m_centres(size_t(m_count) * velmor::embed::DIM) {
        for (float& c : m_centres) c = float(m_normal(m_rng));
    }
    velmor::embed::Vector member(long long c) {
        using velmor::embed::DIM;
        velmor::embed::Vector v(DIM);
        double len = 0;
        for (int d = 0; d < DIM; ++d) {
            v[size_t(d)] = m_centres[size_t(c % m_count) * DIM + size_t(d)] + 0.5f * float(m_normal(m_rng));
            len += double(v[size_t(d)]) * v[size_t(d)];
        }
        for (float& x : v) x /= float(std::sqrt(len));
        return v;
    }
    velmor::embed::Vector any() { return member((long long)(m_rng() % uint64_t(m_count))); }

private:
    long long m_count;
    std::vector<float> m_centres;
    std::mt19937_64 m_rng{7};
    std::normal_distribution<double> m_normal;
};

// The same codes the store holds, in memory in one block, and the exact scans of them that a tuned
// program could run instead of the graph: each scores every row and keeps the k best row numbers.
// The fastest of them, not the SQL join, is what the graph has to beat.
//  - lanes: codes times the float question over sixteen running sums a row, left to the compiler;
//  - avx2: the same sums written for AVX2 and FMA, eight codes widened to floats a step;
//  - dot i8: the question coded as the graph codes it, NumKong's 8-bit dot product a row (the
//    kernel family the graph's own distances use), times the row's scale;
//  - packed i8: the same products through NumKong's one-to-many kernel over the rows packed once;
//  - usearch: the vendored library's own exact search, cosine over the 8-bit codes.
struct InMemoryCodes {
    static constexpr const char* kNames[] = {"lanes", "avx2", "dot i8", "packed i8", "usearch"};
    static constexpr int kScans = 5;

    std::vector<int8_t> codes;  // n rows of DIM
    std::vector<float> scales;
    std::vector<long long> ids;
    std::vector<unsigned char> packed;  // the rows in NumKong's layout for its packed kernel

    void load(velmor::embed::DB& db) {
        using velmor::embed::BLOB_BYTES;
        using velmor::embed::DIM;
        sqlite3_stmt* st = db.prepare("select s.id, v.v from sections s join vectors v on v.hash = s.hash");
        while (sqlite3_step(st) == SQLITE_ROW) {
            const void* blob = sqlite3_column_blob(st, 1);
            if (!blob || sqlite3_column_bytes(st, 1) != BLOB_BYTES) continue;
            float scale;
            std::memcpy(&scale, blob, 4);
            const auto* c = static_cast<const int8_t*>(blob) + 4;
            codes.insert(codes.end(), c, c + DIM);
            scales.push_back(scale);
            ids.push_back(sqlite3_column_int64(st, 0));
        }
        sqlite3_finalize(st);
        packed.resize(nk_dots_packed_size_i8(ids.size(), DIM));
        nk_dots_pack_i8(codes.data(), ids.size(), DIM, DIM, packed.data());
    }

    std::vector<long long> top(int scan, const float* q, int k) const {
        using velmor::embed::DIM;
        const size_t n = ids.size();
        std::vector<float> scores(n);
        const velmor::embed::Codes coded = velmor::embed::bytes(q);
        switch (scan) {
            case 0:
                scoreLanes(codes.data(), scales.data(), n, q, scores.data());
                break;
            case 1:
                scoreAvx2(codes.data(), scales.data(), n, q, scores.data());
                break;
            case 2:
                for (size_t r = 0; r < n; ++r) {
                    nk_i32_t dot = 0;
                    nk_dot_i8(codes.data() + r * DIM, coded.data(), DIM, &dot);
                    scores[r] = float(dot) * scales[r];
                }
                break;
            case 3: {
                std::vector<nk_i32_t> dots(n);
                nk_dots_packed_i8(coded.data(), packed.data(), dots.data(), 1, n, DIM, DIM,
                                  n * sizeof(nk_i32_t));
                for (size_t r = 0; r < n; ++r) scores[r] = float(dots[r]) * scales[r];
                break;
            }
            default: {
                std::vector<usearch_key_t> rows(static_cast<size_t>(k));
                std::vector<usearch_distance_t> distances(static_cast<size_t>(k));
                usearch_error_t error = nullptr;
                usearch_exact_search(codes.data(), n, DIM, coded.data(), 1, DIM, usearch_scalar_i8_k, DIM,
                                     usearch_metric_cos_k, size_t(k), 1, rows.data(), sizeof(usearch_key_t),
                                     distances.data(), sizeof(usearch_distance_t), &error);
                std::vector<long long> out;
                if (!error)
                    for (usearch_key_t row : rows) out.push_back(ids[size_t(row)]);
                return out;
            }
        }
        return best(scores, k);
    }

    // The k highest scores' ids, best first.
    std::vector<long long> best(const std::vector<float>& scores, int k) const {
        std::vector<std::pair<float, size_t>> kept;  // highest first
        for (size_t r = 0; r < scores.size(); ++r) {
            if (kept.size() == size_t(k) && scores[r] <= kept.back().first) continue;
            auto at = std::upper_bound(kept.begin(), kept.end(), scores[r],
                                       [](float s, const auto& e) { return s > e.first; });
            kept.insert(at, {scores[r], r});
            if (kept.size() > size_t(k)) kept.pop_back();
        }
        std::vector<long long> out;
        for (const auto& [score, r] : kept) out.push_back(ids[r]);
        return out;
    }

    // Sixteen running sums a row, which the compiler spreads over vector lanes; built for AVX2 and
    // FMA too, chosen at run time where the processor has them.
    __attribute__((target_clones("avx2,fma", "default"))) static void scoreLanes(
        const int8_t* __restrict codes, const float* scales, size_t rows, const float* __restrict q,
        float* out) {
        using velmor::embed::DIM;
        static_assert(DIM % 16 == 0);
        for (size_t r = 0; r < rows; ++r) {
            const int8_t* row = codes + r * DIM;
            float lanes[16] = {};
            for (int i = 0; i < DIM; i += 16)
                for (int l = 0; l < 16; ++l) lanes[l] += float(row[i + l]) * q[i + l];
            float s = 0;
            for (float lane : lanes) s += lane;
            out[r] = s * scales[r];
        }
    }

    // Eight codes widened to floats and multiplied into two running sums a step; the lanes loop
    // where the processor has no AVX2.
    static void scoreAvx2(const int8_t* codes, const float* scales, size_t rows, const float* q, float* out) {
        if (!__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma"))
            return scoreLanes(codes, scales, rows, q, out);
        scoreAvx2Kernel(codes, scales, rows, q, out);
    }
    __attribute__((target("avx2,fma"))) static void scoreAvx2Kernel(const int8_t* codes, const float* scales,
                                                                    size_t rows, const float* q, float* out) {
        using velmor::embed::DIM;
        static_assert(DIM % 16 == 0);
        for (size_t r = 0; r < rows; ++r) {
            const int8_t* row = codes + r * DIM;
            __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
            for (int i = 0; i < DIM; i += 16) {
                const __m128i lo = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i));
                const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + i + 8));
                a = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(lo)), _mm256_loadu_ps(q + i), a);
                b = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_cvtepi8_epi32(hi)), _mm256_loadu_ps(q + i + 8),
                                    b);
            }
            const __m256 s = _mm256_add_ps(a, b);
            __m128 x = _mm_add_ps(_mm256_castps256_ps128(s), _mm256_extractf128_ps(s, 1));
            x = _mm_add_ps(x, _mm_movehl_ps(x, x));
            x = _mm_add_ss(x, _mm_movehdup_ps(x));
            out[r] = _mm_cvtss_f32(x) * scales[r];
        }
    }
};

// The ids of a search line's results, best first.
std::vector<long long> resultIds(const std::string& line) {
    std::vector<long long> out;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object() || !j["results"].is_array()) return out;
    for (const auto& hit : j["results"])
        if (hit.is_array() && !hit.empty() && hit[0].is_number_integer())
            out.push_back(hit[0].get<long long>());
    return out;
}

// The true 10 nearest of each question among the store's float vectors (before they were coded),
// made again from the same seeded clusters one at a time, so that no copy of all n is held.
std::vector<std::vector<long long>> floatTruth(long long n,
                                               const std::vector<velmor::embed::Vector>& questions) {
    using velmor::embed::DIM;
    std::vector<std::vector<std::pair<float, long long>>> best(questions.size());
    Clusters again(n);
    for (long long i = 0; i < n; ++i) {
        const auto v = again.member(i);
        for (size_t q = 0; q < questions.size(); ++q) {
            float s = 0;
            for (int d = 0; d < DIM; ++d) s += v[size_t(d)] * questions[q][size_t(d)];
            auto& list = best[q];
            if (list.size() < 10 || s > list.back().first) {
                list.emplace_back(s, i);
                std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.first > b.first; });
                if (list.size() > 10) list.pop_back();
            }
        }
    }
    std::vector<std::vector<long long>> out;
    for (auto& list : best) {
        out.emplace_back();
        for (auto& [score, id] : list) out.back().push_back(id);
    }
    return out;
}

// A store of n clustered vectors, one section each, with its graph, made by a child process so
// that its memory is not the measuring process's.
bool makeStore(const std::string& db, long long n, unsigned threads) {
    using namespace velmor::embed;
    return inChild([&] {
        auto store = DB::open(db, true);
        store->exec("create table sections(id integer primary key, hash text)");
        store->exec("create index sections_hash on sections(hash)");
        annTables(*store);
        sqlite3_stmt* v = store->prepare("insert into vectors(hash, v) values (?, ?)");
        sqlite3_stmt* sec = store->prepare("insert into sections(id, hash) values (?, ?)");
        Clusters data(n);
        store->exec("begin");
        for (long long i = 0; i < n; ++i) {
            const std::string hash = "h" + std::to_string(i);
            const Blob blob = pack(data.member(i));
            sqlite3_bind_text(v, 1, hash.data(), int(hash.size()), SQLITE_TRANSIENT);
            sqlite3_bind_blob(v, 2, blob.data(), BLOB_BYTES, SQLITE_TRANSIENT);
            sqlite3_step(v), sqlite3_reset(v);
            sqlite3_bind_int64(sec, 1, i);
            sqlite3_bind_text(sec, 2, hash.data(), int(hash.size()), SQLITE_TRANSIENT);
            sqlite3_step(sec), sqlite3_reset(sec);
        }
        store->exec("commit");
        sqlite3_finalize(v), sqlite3_finalize(sec);
        const std::string built = annUpdate(*store, db, threads);
        const bool fine = n < ANN_FROM || built.find("\"built\"") != std::string::npos;
        if (!fine) std::printf("store of %lld vectors: the graph was not built: %s\n", n, built.c_str());
        return fine;
    });
}

// One store of n clustered vectors with its graph, made by one child; a fresh child then measures
// both searches side by side on it.
//  - Memory: five graph searches, then five exact scans; what the scans add to the peak must stay
//    under 64 MiB (a batch of rows, the candidates, SQLite's page cache), whatever the store's size.
//  - Speed: rounds of questions, each asked of the graph, of the library's walk alone on the same
//    graph (which shows what the store adds), of the product's exact scan (a SQL join, for
//    reference) and of every in-memory exact scan of the same codes, all warmed on the same
//    questions first, timed in this thread's processor time so a loaded machine slows all alike;
//    each round's ratio is the fastest scan's median over the graph's, and the median of the ratios
//    is checked against the target.
//  - Recall: the graph's 10 against the true 10 nearest by the float vectors before coding.
bool sideBySide(long long n, unsigned threads) {
    using namespace velmor::embed;
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "velmor-embed-scan-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return false;
    const std::string db = tmpl + "/memory.sqlite", cache = tmpl + "/cache";
    ::setenv("VELMOR_EMBED_CACHE", cache.c_str(), 1);
    const double want = n >= 1000000 ? 40 : n >= 100000 ? 10 : 0;
    bool ok = makeStore(db, n, threads);
    ok = ok && inChild([&] {
             Clusters data(n);
             std::vector<Vector> questions;
             const int kWarm = 50, rounds = 5, perRound = n >= 1000000 ? 12 : 40;
             for (int i = 0; i < rounds * perRound + kWarm; ++i) questions.push_back(data.any());
             { std::ofstream("/proc/self/clear_refs") << "5"; }
             const double before = statusMb("VmRSS:");
             Searcher searcher(db, false);
             std::string graphLine, exactLine;
             for (int i = 0; i < 5; ++i) graphLine = searcher.search(questions[size_t(i)].data(), 10, false);
             const double graphPeak = statusMb("VmHWM:");
             for (int i = 0; i < 5; ++i) exactLine = searcher.search(questions[size_t(i)].data(), 10, true);
             const double added = statusMb("VmHWM:") - graphPeak;
             const bool answered =
                 exactLine.find("\"exact\", \"compared\": " + std::to_string(n)) != std::string::npos;
             bool fine = answered && before > 0 && added < 64;
             std::printf(
                 "exact scan of %lld vectors: resident %.0f MiB before, graph search peak %.0f MiB, the scan "
                 "adds %.1f MiB (want under 64) -> %s\n",
                 n, before, graphPeak, added, fine ? "ok" : "MISSED");
             if (want == 0) return fine;
             bool graphUsed = graphLine.find("\"search\": \"graph\"") != std::string::npos;
             std::vector<double> ratios, sqlRatios;
             InMemoryCodes memory;
             // The library's walk alone, on the same graph file with the searcher's breadth and
             // candidates: what a question costs beyond it is the store's (its transaction, checks
             // and re-scoring).
             ANN walk;
             bool walkable = false;
             {
                 auto store = DB::open(db, false);
                 memory.load(*store);
                 sqlite3_stmt* st = store->prepare("select value from vindex where name = 'graph'");
                 if (sqlite3_step(st) == SQLITE_ROW)
                     walkable = walk.make().isOk() &&
                                walk.view(graphPath(db, uint64_t(sqlite3_column_int64(st, 0)))).isOk();
                 sqlite3_finalize(st);
             }
             auto walkAlone = [&](const Vector& question) {
                 const Codes codes = bytes(question);
                 const double t = cpuMs();
                 keepAlive(walk.search(codes.data(), 4 * 10, ANN_EF_SEARCH));
                 return cpuMs() - t;
             };
             // A serving process has the graph's pages it walks mapped in already: warm them the same way,
             // and each in-memory scan over the same questions.
             for (int i = 5; i < kWarm; ++i) {
                 searcher.search(questions[size_t(i)].data(), 10, false);
                 if (walkable) walkAlone(questions[size_t(i)]);
                 for (int s = 0; s < InMemoryCodes::kScans; ++s)
                     keepAlive(memory.top(s, questions[size_t(i)].data(), 10));
             }
             size_t q = kWarm;
             std::vector<Vector> asked;
             std::vector<std::vector<long long>> graphTop;
             std::vector<std::vector<std::vector<long long>>> scanTop(InMemoryCodes::kScans);
             std::vector<std::vector<double>> scanMedians(InMemoryCodes::kScans);
             std::vector<double> walkRatios, walkMedians, graphMedians;
             for (int r = 0; r < rounds; ++r) {
                 std::vector<double> graphMs, exactMs, walkMs;
                 std::vector<std::vector<double>> scanMs(InMemoryCodes::kScans);
                 for (int i = 0; i < perRound; ++i, ++q) {
                     double t = cpuMs();
                     graphLine = searcher.search(questions[q].data(), 10, false);
                     graphMs.push_back(cpuMs() - t);
                     t = cpuMs();
                     searcher.search(questions[q].data(), 10, true);
                     exactMs.push_back(cpuMs() - t);
                     for (int s = 0; s < InMemoryCodes::kScans; ++s) {
                         t = cpuMs();
                         std::vector<long long> top = memory.top(s, questions[q].data(), 10);
                         keepAlive(top);
                         scanMs[size_t(s)].push_back(cpuMs() - t);
                         scanTop[size_t(s)].push_back(std::move(top));
                     }
                     // After the scans, which leave the caches as they leave them for the next
                     // question's graph search: the walk does not find this question's nodes warm.
                     if (walkable) walkMs.push_back(walkAlone(questions[q]));
                     asked.push_back(questions[q]);
                     graphTop.push_back(resultIds(graphLine));
                 }
                 const double g = median(graphMs), e = median(exactMs);
                 double m = 0;
                 int fastest = 0;
                 std::string each;
                 for (int s = 0; s < InMemoryCodes::kScans; ++s) {
                     const double ms = median(scanMs[size_t(s)]);
                     scanMedians[size_t(s)].push_back(ms);
                     if (s == 0 || ms < m) m = ms, fastest = s;
                     char part[64];
                     std::snprintf(part, sizeof part, "%s%s %.2f", s ? ", " : "", InMemoryCodes::kNames[s],
                                   ms);
                     each += part;
                 }
                 ratios.push_back(g > 0 ? m / g : 0);
                 sqlRatios.push_back(g > 0 ? e / g : 0);
                 const double w = walkable ? median(walkMs) : 0;
                 walkRatios.push_back(w > 0 ? m / w : 0);
                 walkMedians.push_back(w);
                 graphMedians.push_back(g);
                 std::printf(
                     "  round %d: processor time p50 graph %.3f ms (the library's walk alone %.3f ms), "
                     "fastest exact in memory %.2f ms (%s, %.1fx), exact by SQL %.1f ms (%.1fx); in memory "
                     "ms: %s\n",
                     r + 1, g, w, m, InMemoryCodes::kNames[fastest], ratios.back(), e, sqlRatios.back(),
                     each.c_str());
             }
             const double ratio = median(ratios);
             const auto truth = floatTruth(n, asked);
             auto recallOf = [&truth](const std::vector<std::vector<long long>>& tops) {
                 double found = 0;
                 for (size_t i = 0; i < truth.size(); ++i)
                     for (long long id : tops[i])
                         found += std::count(truth[i].begin(), truth[i].end(), id) ? 1 : 0;
                 return truth.empty() ? 0 : found / (10.0 * double(truth.size()));
             };
             const double recall = recallOf(graphTop);
             std::printf(
                 "graph recall at 10 against the float vectors' true nearest, %zu questions: %.4f (want "
                 "0.97) -> %s\n",
                 truth.size(), recall, recall >= 0.97 ? "ok" : "MISSED");
             std::string scans;
             for (int s = 0; s < InMemoryCodes::kScans; ++s) {
                 char part[96];
                 std::snprintf(part, sizeof part, "%s%s %.2f ms, recall %.4f", s ? "; " : "",
                               InMemoryCodes::kNames[s], median(scanMedians[size_t(s)]),
                               recallOf(scanTop[size_t(s)]));
                 scans += part;
             }
             std::printf("exact scans in memory, median of the rounds' p50: %s\n", scans.c_str());
             if (walkable)
                 std::printf(
                     "the library's walk alone, median of the rounds' p50: %.3f ms of the question's %.3f ms "
                     "(the store adds %.3f ms); against the fastest exact scan %.1fx\n",
                     median(walkMedians), median(graphMedians), median(graphMedians) - median(walkMedians),
                     median(walkRatios));
             else
                 std::printf("the library's walk alone: the graph file could not be viewed\n");
             graphUsed = graphUsed && graphLine.find("\"search\": \"graph\"") != std::string::npos;
             const bool fast = graphUsed && ratio >= want;
             std::printf(
                 "graph search against the fastest exact scan (in memory, vectorised) at %lld vectors: %.1fx "
                 "in processor time, median of %d rounds (want %.0fx; against the SQL scan %.1fx)%s -> %s\n",
                 n, ratio, rounds, want, median(sqlRatios), graphUsed ? "" : ", but the graph was not used",
                 fast ? "ok" : "MISSED");
             return fine && fast && recall >= 0.97;
         });
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return ok;
}

// A model folder at the published model's full shape (its 250,002-row token table and as many
// vocabulary lines, so loading and mapping cost what they cost with the real files), with seeded
// weights, the question's words as whole pieces (as common words are in the published vocabulary)
// and made-up pieces of one to seven letters. Answers the model's files.
std::vector<std::string> fullSizeModel(const std::string& dir) {
    velmor::embed::EncoderShape shape;
    shape.vocab = 250002, shape.hidden = 384, shape.layers = 12, shape.heads = 12, shape.intermediate = 1536;
    shape.positions = 514, shape.types = 1;
    const std::string weights = dir + "/e5-small.weights", vocab = dir + "/vocab.tsv";
    velmor::embed::writeSeededModel(weights, shape, 3);
    std::string text = "<s>\t0\n<pad>\t0\n</s>\t0\n<unk>\t0\n";
    uint32_t i = 4;
    for (const char* word : {":", "query", "how", "do", "I", "move", "the", "weekly", "review", "reminder"}) {
        text += std::string(i == 4 ? "" : "\xe2\x96\x81") + word + "\t-3\n";
        ++i;
    }
    std::mt19937 rng(11);
    for (; i < shape.vocab; ++i) {
        std::string piece = i % 3 == 0 ? "" : "\xe2\x96\x81";
        const int len = 1 + int(rng() % 7);
        for (int c = 0; c < len; ++c) piece += char('a' + rng() % 26);
        text += piece + "\t-" + std::to_string(4 + rng() % 12) + "." + std::to_string(rng() % 1000) + "\n";
    }
    { std::ofstream(vocab) << text; }
    return {weights, vocab};
}

// Drops the files from the page cache (written back first, since dirty pages stay) and answers
// the share of their pages still resident afterwards.
double dropFromCache(const std::vector<std::string>& files) {
    size_t pages = 0, resident = 0;
    const size_t page = size_t(::sysconf(_SC_PAGESIZE));
    for (const auto& f : files) {
        const int fd = ::open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        ::fdatasync(fd);
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        struct stat st {};
        ::fstat(fd, &st);
        void* map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_SHARED, fd, 0);
        if (map != MAP_FAILED) {
            std::vector<unsigned char> in((size_t(st.st_size) + page - 1) / page);
            if (::mincore(map, size_t(st.st_size), in.data()) == 0)
                for (unsigned char c : in) resident += c & 1;
            pages += in.size();
            ::munmap(map, size_t(st.st_size));
        }
        ::close(fd);
    }
    return pages ? double(resident) / double(pages) : 0;
}

// One run of the tool as a shell would start it: its wall time from spawn to reaped, what it
// printed, and the parts it reports on standard error.
struct CommandRun {
    bool ok = false;
    double wallMs = 0;
    double load = 0, encode = 0, store = 0, search = 0;
    std::string out;
};

CommandRun runSearch(const std::vector<std::string>& args) {
    CommandRun run;
    const std::string tool = std::string(VELMOR_BIN_DIR) + "/velmor-embed";
    std::vector<char*> argv{const_cast<char*>(tool.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    int outPipe[2], errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0) return run;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&fa, errPipe[1], 2);
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, tool.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(outPipe[1]), ::close(errPipe[1]);
    std::string err;
    auto drain = [](int fd, std::string& into) {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) into.append(buf, size_t(n));
        ::close(fd);
    };
    drain(outPipe[0], run.out);
    drain(errPipe[0], err);
    int status = 0;
    if (rc != 0 || ::waitpid(pid, &status, 0) != pid) return run;
    run.wallMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    auto j = nlohmann::json::parse(err, nullptr, false);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !j.is_object() || !j["ms"].is_object()) {
        std::printf("search command failed: %s%s\n", run.out.c_str(), err.c_str());
        return run;
    }
    run.load = j["ms"]["load"], run.encode = j["ms"]["encode"], run.store = j["ms"]["store"];
    run.search = j["ms"]["search"];
    run.ok = run.out.find("\"search\": \"graph\"") != std::string::npos;
    if (!run.ok) std::printf("search command did not use the graph: %s", run.out.c_str());
    return run;
}

// The whole `velmor-embed search` command as a person runs it, on a store of n vectors with its
// graph and a full-size model: warm (the model's files in the page cache) and cold (dropped from
// it before each run). Each figure is a median over runs, with its parts: start (exec, linking,
// exit: the wall time the tool's own parts do not account for), model load, encode, store (open
// and transaction) and search.
bool searchCommand(long long n, unsigned threads) {
    namespace fs = std::filesystem;
    std::string tmpl = (fs::temp_directory_path() / "velmor-embed-command-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return false;
    const std::string db = tmpl + "/memory.sqlite", model = tmpl + "/model";
    fs::create_directories(model);
    ::setenv("VELMOR_EMBED_CACHE", (tmpl + "/cache").c_str(), 1);
    ::setenv("VELMOR_EMBED_MODEL", model.c_str(), 1);
    ::setenv("VELMOR_EMBED_TIMES", "1", 1);
    const bool ready = makeStore(db, n, threads);
    std::vector<std::string> files = fullSizeModel(model);
    // An index run leaves the vocabulary's lookup in the cache for the searches after it.
    const bool lookup = velmor::embed::Tokenizer::keepLookup(model + "/vocab.tsv").isOk();
    if (lookup) files.push_back(velmor::embed::PieceLookup::pathFor(model + "/vocab.tsv"));
    std::printf("search command: the vocabulary's lookup %s\n", lookup ? "made" : "could not be made");
    bool ok = ready;
    const std::vector<std::string> args = {"search", "--db", db,    "-k",     "10",     "how",     "do",
                                           "I",      "move", "the", "weekly", "review", "reminder"};
    auto measure = [&](const char* name, int runs, bool cold, double want) {
        std::vector<CommandRun> all;
        double left = 0;
        for (int r = 0; r < runs && ready; ++r) {
            if (cold) left = std::max(left, dropFromCache(files));
            CommandRun run = runSearch(args);
            if (!run.ok) return false;
            all.push_back(run);
        }
        if (all.empty()) return false;
        auto mid = [&](double CommandRun::*field) {
            std::vector<double> v;
            for (const auto& r : all) v.push_back(r.*field);
            return median(v);
        };
        std::vector<double> starts;
        for (const auto& r : all) starts.push_back(r.wallMs - r.load - r.encode - r.store - r.search);
        const double wall = mid(&CommandRun::wallMs);
        const bool met = wall <= want;
        std::printf(
            "search command at %lld vectors, %s: p50 %.1f ms of %zu runs (want at most %.0f)%s; parts p50: "
            "start %.1f, model load %.1f, encode %.1f, store %.1f, search %.1f ms -> %s\n",
            n, name, wall, all.size(), want,
            cold ? (", model pages resident after the drop at most " + std::to_string(int(left * 100)) + "%")
                       .c_str()
                 : "",
            median(starts), mid(&CommandRun::load), mid(&CommandRun::encode), mid(&CommandRun::store),
            mid(&CommandRun::search), met ? "ok" : "MISSED");
        return met;
    };
    runSearch(args);  // the store's and the graph's pages, and the model's, in the page cache
    ok = measure("warm", 21, false, 50) && ok;
    ok = measure("cold", 7, true, 300) && ok;
    for (const char* name : {"VELMOR_EMBED_CACHE", "VELMOR_EMBED_MODEL", "VELMOR_EMBED_TIMES"})
        ::unsetenv(name);
    std::error_code ec;
    fs::remove_all(tmpl, ec);
    return ok;
}

// Texts a second through the encoder at the published model's shape with seeded weights, at 8, 30
// and 120 words; answers the token count of each length's texts.
std::vector<size_t> encoderSpeed(int texts) {
    namespace fs = std::filesystem;
    std::vector<size_t> tokens;
    std::string tmpl = (fs::temp_directory_path() / "velmor-embed-encoder-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return tokens;
    const fs::path dir = tmpl;
    velmor::embed::EncoderShape shape;  // the published model's shape, with a small token table
    shape.vocab = 1000, shape.hidden = 384, shape.layers = 12, shape.heads = 12, shape.intermediate = 1536;
    shape.positions = 512, shape.types = 2;
    velmor::embed::writeSeededModel(dir / "e5-small.weights", shape, 1);
    std::string vocab = "<s>\t0\n<pad>\t0\n</s>\t0\n<unk>\t0\n";
    for (int i = 4; i < 1000; ++i) vocab += "\xe2\x96\x81w" + std::to_string(i) + "\t-5\n";
    { std::ofstream(dir / "vocab.tsv") << vocab; }
    auto emb = velmor::embed::Embedder::load(dir);
    for (int words : kWords) {
        std::vector<std::string> batch;
        for (int t = 0; t < texts; ++t) {
            std::string s = "passage:";
            for (int w = 0; w < words; ++w) s += " w" + std::to_string(4 + (t * 31 + w * 7) % 996);
            batch.push_back(s);
        }
        tokens.push_back(emb->tokenizer().encode(batch[0], velmor::embed::MAX_TOKENS).size());
        const auto start = std::chrono::steady_clock::now();
        emb->embed(batch);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf(
            "{\"encoder\": \"12 layers, 384 wide, seeded\", \"words\": %d, \"tokens\": %zu, "
            "\"texts_per_second\": %.1f}\n",
            words, tokens.back(), double(texts) / secs);
    }
    fs::remove_all(dir);
    return tokens;
}

// OpenBLAS's sgemm, loaded at run time so that the bench builds without it.
struct OpenBlas {
    using Sgemm = void (*)(int, int, int, int, int, int, float, const float*, int, const float*, int, float,
                           float*, int);
    Sgemm sgemm = nullptr;
    void (*setThreads)(int) = nullptr;
    explicit OpenBlas(const std::string& library) {
        void* h = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!h) {
            std::printf("OpenBLAS: cannot load %s: %s\n", library.c_str(), ::dlerror());
            return;
        }
        sgemm = reinterpret_cast<Sgemm>(::dlsym(h, "cblas_sgemm"));
        setThreads = reinterpret_cast<void (*)(int)>(::dlsym(h, "openblas_set_num_threads"));
    }
};

// The encoder's matrix products for one text of T tokens, all twelve layers' weights in turn (as
// many bytes as the model's layers, so the weights stream from memory as they do in the encoder),
// by the encoder's own kernel and by OpenBLAS's sgemm on one thread, as the encoder runs: the
// median of five passes each, in this thread's processor time.
bool matrixProducts(const std::vector<size_t>& tokens, const std::string& library) {
    OpenBlas blas(library);
    if (!blas.sgemm) return false;
    if (blas.setThreads) blas.setThreads(1);
    constexpr size_t H = 384, I = 1536, kLayers = 12;
    struct Product {
        size_t in, out;
        std::vector<float> w, b;
    };
    std::vector<Product> products;
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> uni(-0.05f, 0.05f);
    for (size_t l = 0; l < kLayers; ++l)
        for (auto [in, out] : {std::pair{H, H}, {H, H}, {H, H}, {H, H}, {H, I}, {I, H}}) {
            Product p{in, out, std::vector<float>(in * out), std::vector<float>(out, 0.0f)};
            for (float& v : p.w) v = uni(rng);
            products.push_back(std::move(p));
        }
    double flopsPerToken = 0;
    for (const auto& p : products) flopsPerToken += 2.0 * double(p.in * p.out);
    bool ok = true;
    for (size_t i = 0; i < tokens.size() && i < std::size(kWords); ++i) {
        const size_t T = tokens[i];
        std::vector<float> x(T * I), y(T * I);
        for (float& v : x) v = uni(rng);
        auto pass = [&](bool ours) {
            const double t = cpuMs();
            for (const auto& p : products) {
                if (ours)
                    velmor::embed::linear(x.data(), T, p.in, p.w.data(), p.b.data(), p.out, y.data());
                else
                    blas.sgemm(101, 111, 112, int(T), int(p.out), int(p.in), 1.0f, x.data(), int(p.in),
                               p.w.data(), int(p.in), 0.0f, y.data(), int(p.out));
                keepAlive(y);
            }
            return cpuMs() - t;
        };
        std::vector<double> ours, theirs;
        for (int r = 0; r < 6; ++r) {
            const double a = pass(true), b = pass(false);
            if (r > 0) ours.push_back(a), theirs.push_back(b);  // the first pass warms both
        }
        const double mine = median(ours), blasMs = median(theirs);
        const double share = mine > 0 ? blasMs / mine : 0;
        const bool met = share >= 0.5;
        ok = ok && met;
        std::printf(
            "encoder matrix products at %d words (%zu tokens), one thread: ours %.2f ms (%.1f GFLOP/s), "
            "OpenBLAS sgemm %.2f ms (%.1f GFLOP/s): %.0f%% of OpenBLAS (want 50%%), %.1f texts a second "
            "of products alone -> %s\n",
            kWords[i], T, mine, flopsPerToken * double(T) / mine / 1e6, blasMs,
            flopsPerToken * double(T) / blasMs / 1e6, share * 100, 1000.0 / mine, met ? "ok" : "MISSED");
    }
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<long long> sizes = {100000, 1000000};
    std::string threads;
    int texts = 20;
    std::string openblas = "libopenblas.so.0";
    std::string only;  // side, command or gemm: that part alone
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
        } else if (k == "--openblas") {
            openblas = v;
        } else if (k == "--only") {
            only = v;
        }
    }
    bool ok = true;
    const unsigned buildThreads = threads.empty() ? std::max(1u, std::thread::hardware_concurrency())
                                                  : unsigned(std::max(1, std::atoi(threads.c_str())));
    if (only.empty() || only == "gemm") {
        ok = matrixProducts(encoderSpeed(texts), openblas) && ok;
    }
    if (only.empty() || only == "command") ok = searchCommand(100000, buildThreads) && ok;
    if (only.empty())
        for (long long n : sizes) ok = benchAt(n, threads) && ok;
    if (only.empty() || only == "side")
        for (long long n : sizes) ok = sideBySide(n, buildThreads) && ok;
    return ok ? 0 : 1;
}
