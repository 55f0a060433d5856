/*
 * Fills a temporary SQLite store with made-up vectors, then changes it stage by stage and searches
 * it again after the changes. Vectors go from member() through put() into the vectors and sections
 * tables, update() brings the index in line, and a Searcher's JSON answer comes back through
 * idsOf(). The stages share one store and one generator and build on each other's ids, so their
 * order matters. A wrong answer is added to m_problems and printed at the end, while an SQLite
 * error stops the run.
 */
#include "embed/BenchCommand.h"

#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "embed/Cli.h"
#include "embed/Constants.h"
#include "embed/DB.h"
#include "embed/Embedder.h"
#include "embed/GraphCache.h"
#include "embed/GraphUpdate.h"
#include "embed/Searcher.h"

namespace velmor::embed {
namespace {

using Clock = std::chrono::steady_clock;

// A generator with a fixed starting state, so each Bench draws the same sequence. The standard
// library's distributions may differ between implementations; uniform() and normal() are therefore
// spelled out here.
class SplitMix {
public:
    uint64_t next() {
        m_state += 0x9E3779B97F4A7C15ull;
        uint64_t z = m_state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The shift leaves 53 bits, the precision of a double, so the result is a multiple of 2^-53
    // from 0 up to but not including 1.
    double uniform() { return double(next() >> 11) * 0x1.0p-53; }
    double normal() {
        // Box-Muller: two uniform draws make one normal value. The floor of 1e-12 keeps log() away
        // from zero and limits the result to about 7.4 either way.
        double u1 = uniform(), u2 = uniform();
        return std::sqrt(-2.0 * std::log(std::max(u1, 1e-12))) * std::cos(2 * M_PI * u2);
    }

private:
    uint64_t m_state = 277;
};

// The kernel reports the highest resident size since the process began, so a later reading is
// never lower than an earlier one and includes the stages before it.
double peakMb() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return double(ru.ru_maxrss) * 1024.0 / double(1 << 20);  // Linux reports KiB
}

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

struct Answer {
    std::vector<long long> ids;
    std::string search;
};

// Takes the first element of each hit as its id, in the answer's order. Text that is no JSON
// object gives an empty Answer, which the checks then record as not found.
Answer idsOf(const std::string& line) {
    Answer a;
    auto j = nlohmann::json::parse(line, nullptr, false);
    if (!j.is_object()) return a;
    if (auto s = j.find("search"); s != j.end() && s->is_string()) a.search = s->get<std::string>();
    auto r = j.find("results");
    // Missing or malformed results drop the search mode read above as well, so a caller never sees
    // a mode with half a list.
    if (r == j.end() || !r->is_array()) return {};
    for (const auto& hit : *r) {
        if (!hit.is_array() || hit.empty() || !hit[0].is_number()) return {};
        a.ids.push_back(hit[0].get<long long>());
    }
    return a;
}

// Removes what the run made in its folder, and nothing through a link.
void removeWork(const std::string& work, const std::string& cache) {
    if (DIR* d = ::opendir(cache.c_str())) {
        // Names are collected before anything is unlinked, because changing a folder while
        // readdir() walks it can leave later entries unspecified.
        std::vector<std::string> names;
        while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
        ::closedir(d);
        for (const auto& name : names)
            if (ours(name) && plainFile(cache + "/" + name)) ::unlink((cache + "/" + name).c_str());
    }
    ::rmdir(cache.c_str());
    // SQLite may leave these side files next to the database. The rmdir() below succeeds only on
    // an empty folder, so any other file keeps the folder in place.
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::string p = work + "/memory.sqlite" + suffix;
        if (plainFile(p)) ::unlink(p.c_str());
    }
    ::rmdir(work.c_str());
}

class Bench {
public:
    Bench(long long n, unsigned threads, long long queries)
        : m_n(n), m_threads(threads), m_queries(queries) {}
    void run();

private:
    // A point near centre c, which must be below the cluster count: the centre plus half-strength
    // normal noise, scaled to length 1. Each call advances m_rng by two draws per dimension, so an
    // extra call changes all later data.
    Vector member(long long c) {
        Vector v(DIM);
        double len = 0;
        for (int d = 0; d < DIM; ++d) {
            v[size_t(d)] = m_centers[size_t(c) * DIM + size_t(d)] + 0.5f * float(m_rng.normal());
            len += double(v[size_t(d)]) * v[size_t(d)];
        }
        const float l = float(std::sqrt(len));
        if (l > 0)
            for (float& x : v) x /= l;
        return v;
    }
    // Stores section i under the hash "h" + i, so 12 becomes "h12". Both statements must be
    // prepared already, and the caller opens the transaction. Only a vector stored with keep can
    // be looked up by find() later.
    void put(long long i, const Vector& v, bool keep) {
        const std::string hash = "h" + std::to_string(i);
        Blob b = pack(v);
        sqlite3_bind_text(m_insVector, 1, hash.data(), int(hash.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(m_insVector, 2, b.data(), int(b.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(m_insVector) != SQLITE_DONE) fail("sqlite: " + m_db->message());
        sqlite3_reset(m_insVector);
        sqlite3_bind_int64(m_insSection, 1, i);
        sqlite3_bind_text(m_insSection, 2, hash.data(), int(hash.size()), SQLITE_TRANSIENT);
        if (sqlite3_step(m_insSection) != SQLITE_DONE) fail("sqlite: " + m_db->message());
        sqlite3_reset(m_insSection);
        if (keep) m_kept[i] = v;
    }
    std::string update() { return annUpdate(*m_db, m_dbPath, m_threads); }
    // Section i must have been put with keep: operator[] would otherwise create an empty vector,
    // and the search would read past it.
    Answer find(Searcher& s, long long i, int k) { return idsOf(s.search(m_kept[i].data(), k, false)); }
    // Opens a new Searcher, so the answers come from the store as it stands after the last
    // update(). An added section must come first for its own vector, and a removed one must be
    // absent.
    void check(const std::string& label, const std::vector<long long>& added,
               const std::vector<long long>& removed) {
        Searcher s(m_dbPath, false);
        for (long long i : added) {
            Answer a = find(s, i, 10);
            if (a.ids.empty() || a.ids[0] != i)
                m_problems.push_back(label + ": section " + std::to_string(i) +
                                     " not found first by its own vector");
        }
        // A removed section is searched by its own vector, where it would rank near the top if it
        // were still indexed; 50 results leave room for close neighbours.
        for (long long i : removed) {
            Answer a = find(s, i, 50);
            if (std::find(a.ids.begin(), a.ids.end(), i) != a.ids.end())
                m_problems.push_back(label + ": removed section " + std::to_string(i) + " still returned");
        }
    }
    std::optional<int64_t> keyOf(const std::string& hash) {
        return m_db->integer("select key from vkeys where hash = ?", {hash}).value;
    }

    long long m_n;
    unsigned m_threads;
    long long m_queries;
    SplitMix m_rng;
    // Centres lie end to end, so centre c starts at c * DIM.
    std::vector<float> m_centers;
    std::string m_dbPath;
    std::unique_ptr<DB> m_db;
    sqlite3_stmt* m_insVector = nullptr;
    sqlite3_stmt* m_insSection = nullptr;
    std::map<long long, Vector> m_kept;
    std::vector<std::string> m_problems;
};

// Expects ascending values. The position is cut to a whole number and capped at the last element:
// 199 values at 0.95 give 189.05, so index 189. An empty list gives 0.
double pick(const std::vector<double>& sorted, double fraction) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, size_t(double(sorted.size()) * fraction))];
}

void Bench::run() {
    const long long n = m_n;
    // One cluster for each 50 vectors and at least one: 1000000 gives 20000, and 49 gives 1.
    const long long clusters = n >= 50 ? n / 50 : 1;
    m_centers.resize(size_t(clusters) * DIM);
    for (float& c : m_centers) c = float(m_rng.normal());

    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    std::string tmpl = base + "/velmor-embed-bench-" + std::to_string(::getpid()) + "-XXXXXX";
    // mkdtemp() replaces the X's in tmpl itself, so the real folder name can be read from tmpl
    // only after this call.
    if (!::mkdtemp(tmpl.data())) fail("cannot make a work folder in " + base);
    const std::string work = tmpl, cache = work + "/cache";
    ::setenv("VELMOR_EMBED_CACHE", cache.c_str(), 1);
    m_dbPath = work + "/memory.sqlite";
    m_db = DB::open(m_dbPath, true);
    m_db->exec("create table sections(id integer primary key, hash text)");
    m_db->exec("create index sections_hash on sections(hash)");
    annTables(*m_db);
    // SQLite compiles a statement against existing tables, so these two come after the tables are
    // made.
    m_insVector = m_db->prepare("insert into vectors(hash, v) values (?, ?)");
    m_insSection = m_db->prepare("insert into sections(id, hash) values (?, ?)");

    auto t = Clock::now();
    m_db->exec("begin");
    // Sections go round the clusters in turn. The first five vectors are kept because the edit
    // below removes them and check() then searches for them.
    for (long long i = 0; i < n; ++i) put(i, member(i % clusters), i < 5);
    m_db->exec("commit");
    const double madeS = secondsSince(t);

    t = Clock::now();
    const std::string built = update();
    const double buildS = secondsSince(t);
    const double peakBuild = peakMb();

    std::vector<Vector> queries;
    // Queries are new points around random centres, not copies of stored vectors.
    for (long long q = 0; q < m_queries; ++q)
        queries.push_back(member((long long)(m_rng.next() % uint64_t(clusters))));

    std::vector<double> graphMs, exactMs;
    std::string mode;
    {
        Searcher s(m_dbPath, false);
        for (size_t q = 0; q < queries.size(); ++q) {
            auto q0 = Clock::now();
            Answer a = idsOf(s.search(queries[q].data(), 10, false));
            // The first query also carries one-time warm-up costs, so its time is left out: 200
            // queries give 199 samples.
            if (q > 0)
                graphMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - q0).count());
            mode = a.search;
        }
    }
    const double peakGraph = peakMb();

    t = Clock::now();
    m_db->exec("begin");
    // Deletes the vectors of sections 0 to 4 but leaves their sections rows, and adds n to n + 4
    // from the same clusters, so close neighbours of the removed ones exist.
    for (long long i = 0; i < 5; ++i) {
        m_db->integer("delete from vectors where hash = ?", {"h" + std::to_string(i)});
        put(n + i, member(i % clusters), true);
    }
    m_db->exec("commit");
    const std::string edited = update();
    const double edit5S = secondsSince(t);
    check("edited", {n, n + 1, n + 2, n + 3, n + 4}, {0, 1, 2, 3, 4});

    // Removes one hash, runs the index, then stores the same hash and vector again. The section
    // row is untouched, and the key must be the one it had before.
    const std::string h = "h" + std::to_string(n + 1);
    const auto keyBefore = keyOf(h);
    m_db->integer("delete from vectors where hash = ?", {h});
    update();
    {
        sqlite3_stmt* st = m_db->prepare("insert or replace into vectors(hash, v) values (?, ?)");
        Blob b = pack(m_kept[n + 1]);
        sqlite3_bind_text(st, 1, h.data(), int(h.size()), SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 2, b.data(), int(b.size()), SQLITE_TRANSIENT);
        int rc = sqlite3_step(st);
        sqlite3_finalize(st);
        if (rc != SQLITE_DONE) fail("sqlite: " + m_db->message());
    }
    if (n >= ANN_FROM) {
        const auto keyAfter = keyOf(h);
        if (keyBefore != keyAfter)
            m_problems.push_back("re-added: " + h + " got a new key (" +
                                 std::to_string(keyBefore.value_or(-1)) + " before)");
    }
    check("re-added", {n + 1}, {});

    t = Clock::now();
    m_db->exec("begin");
    std::vector<long long> tailKept;
    // Both ends are included, which makes exactly ANN_TAIL new sections. One in 500 is kept for
    // checking, such as n + 500 and n + 1000.
    for (long long s = n + 5; s <= n + 4 + ANN_TAIL; ++s) {
        const bool keep = (s - n) % 500 == 0;
        put(s, member(s % clusters), keep);
        if (keep) tailKept.push_back(s);
    }
    m_db->exec("commit");
    const std::string folded = update();
    const double foldS = secondsSince(t);
    const double peakFold = peakMb();
    for (long long i = n; i <= n + 4; ++i) tailKept.push_back(i);
    check("folded", tailKept, {0, 1, 2, 3, 4});

    long long hitCount = 0, total = 0;
    {
        // Recall is the share of the exact scan's ids that the graph search also returned: 1900 of
        // 2000 gives 0.95. Only the exact scan is timed here.
        Searcher s(m_dbPath, false);
        for (const Vector& q : queries) {
            Answer g = idsOf(s.search(q.data(), 10, false));
            auto q0 = Clock::now();
            Answer e = idsOf(s.search(q.data(), 10, true));
            exactMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - q0).count());
            for (long long id : e.ids)
                if (std::find(g.ids.begin(), g.ids.end(), id) != g.ids.end()) ++hitCount;
            total += (long long)e.ids.size();
        }
    }
    const double recall = total > 0 ? double(hitCount) / double(total) : 0.0;
    const double peakExact = peakMb();
    std::sort(graphMs.begin(), graphMs.end());
    std::sort(exactMs.begin(), exactMs.end());

    double graphMb = 0;
    if (auto gen = m_db->integer("select value from vindex where name = 'graph'").value) {
        const std::string gp = graphPath(m_dbPath, uint64_t(*gen));
        struct stat st {};
        // The size is read before the file is cut, so graph_mb reports the whole graph.
        if (::stat(gp.c_str(), &st) == 0) graphMb = double(st.st_size) / double(1 << 20);
        // With half its graph gone, the search must report "exact" and still find section n first.
        if (::truncate(gp.c_str(), st.st_size / 2) == 0) {
            Searcher s(m_dbPath, false);
            Answer a = find(s, n, 10);
            if (a.search != "exact" || a.ids.empty() || a.ids[0] != n)
                m_problems.push_back("damaged graph: search was " + a.search + ", first " +
                                     std::to_string(a.ids.empty() ? -1 : a.ids[0]));
        }
        // Runs the index again after the damage, before the cache folder is opened to everyone.
        // That folder must also push searches to "exact" and make an index run report the refusal.
        update();
        ::chmod(cache.c_str(), 0777);
        {
            Searcher s(m_dbPath, false);
            Answer a = find(s, n, 10);
            if (a.search != "exact" || a.ids.empty() || a.ids[0] != n)
                m_problems.push_back("open caches folder: search was " + a.search);
        }
        if (update().find("not a private folder") == std::string::npos)
            m_problems.push_back("open caches folder: an index run still used it");
        ::chmod(cache.c_str(), 0700);
    }
    // Statements must be finalized before their connection closes, which happens at m_db.reset()
    // below.
    sqlite3_finalize(m_insVector);
    sqlite3_finalize(m_insSection);

    std::string problems = "[";
    for (size_t i = 0; i < m_problems.size(); ++i) problems += (i ? ", " : "") + json(m_problems[i]);
    problems += "]";
    // The built, edited and folded texts are inserted without quoting, so update() has to return
    // valid JSON.
    std::printf(
        "{\"vectors\": %lld, \"threads\": %u, \"search\": \"%s\", \"made_s\": %.1f, \"build_s\": %.1f, "
        "\"graph_mb\": %.0f, "
        "\"recall10\": %.4f, \"graph_ms\": {\"p50\": %.2f, \"p95\": %.2f}, \"exact_ms\": {\"p50\": %.1f, "
        "\"p95\": %.1f}, "
        "\"edit_5_s\": %.3f, \"fold_%d_s\": %.2f, \"peak_mb\": {\"build\": %.0f, \"graph_search\": %.0f, "
        "\"fold\": %.0f, "
        "\"exact_search\": %.0f}, \"built\": %s, \"edited\": %s, \"folded\": %s, \"problems\": %s}\n",
        n, m_threads, mode.c_str(), madeS, buildS, graphMb, recall, pick(graphMs, 0.5), pick(graphMs, 0.95),
        pick(exactMs, 0.5), pick(exactMs, 0.95), edit5S, ANN_TAIL, foldS, peakBuild, peakGraph, peakFold,
        peakExact, built.c_str(), edited.c_str(), folded.c_str(), problems.c_str());
    std::fflush(stdout);
    // The store is closed before its files are removed, so SQLite no longer holds them open.
    m_db.reset();
    removeWork(work, cache);
}

}  // namespace

void cmdBench(long long n, unsigned threads, long long queries) {
    Bench(std::max(0LL, n), std::max(1u, threads), std::max(0LL, queries)).run();
}

}  // namespace velmor::embed
