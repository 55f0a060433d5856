#include "embed/Searcher.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "embed/ANN.h"
#include "embed/Cli.h"
#include "embed/Constants.h"
#include "embed/GraphCache.h"

namespace velmor::embed {
namespace {

constexpr size_t kScanRows = 16384;

bool byScore(const Hit& a, const Hit& b) {
    return a.score > b.score;
}

// A stored vector's score for the question, summed in one order wherever it is computed, so that a
// row scored from the graph's candidates and by the full scan gets the very same number.
float rowScore(const int8_t* codes, float scale, const float* q) {
    float s = 0;
    for (int i = 0; i < DIM; ++i) s += float(codes[i]) * q[i];
    return s * scale;
}

}  // namespace

namespace {
double msBetween(Searcher::Clock::time_point a, Searcher::Clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}
}  // namespace

Searcher::Searcher(std::string path, bool model) : m_path(std::move(path)) {
    const auto t0 = Clock::now();
    if (model) m_emb = Embedder::load(modelDir());
    m_parts.load = msBetween(t0, Clock::now());
}

std::string Searcher::search(const std::string& question, int k) {
    const auto t0 = Clock::now();
    auto v = m_emb->embed({"query: " + question});
    m_parts.encode = msBetween(t0, Clock::now());
    return search(v.at(0).data(), k, false, t0);
}

Searcher::~Searcher() {
    for (sqlite3_stmt* st : {m_vindex, m_byKey, m_tail, m_version, m_byRow}) sqlite3_finalize(st);
}

int64_t Searcher::exactScan(DB& db, const float* q, int k, const std::string& sql, std::vector<Hit>& into) {
    sqlite3_stmt* st = db.prepare(sql);
    const int64_t scored = exactScan(db, q, k, st, into);
    sqlite3_finalize(st);
    return scored;
}

int64_t Searcher::exactScan(DB& db, const float* q, int k, sqlite3_stmt* st, std::vector<Hit>& into) {
    std::vector<Hit> cand;
    std::vector<int64_t> ids;
    std::vector<float> scales;
    std::vector<int8_t> codes;  // grows with the rows: a graph's few candidates stay a small allocation
    int64_t scored = 0;
    const size_t cut = 4 * size_t(k) + 4096;
    auto flush = [&] {
        for (size_t r = 0; r < ids.size(); ++r)
            cand.push_back({ids[r], rowScore(&codes[r * DIM], scales[r], q)});
        scored += int64_t(ids.size());
        ids.clear();
        scales.clear();
        codes.clear();
        if (cand.size() > cut) {
            std::stable_sort(cand.begin(), cand.end(), byScore);
            cand.resize(size_t(k));
        }
    };
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        const void* blob = sqlite3_column_blob(st, 1);
        if (!blob || sqlite3_column_bytes(st, 1) != BLOB_BYTES) continue;
        float scale;
        std::memcpy(&scale, blob, 4);
        ids.push_back(sqlite3_column_int64(st, 0));
        scales.push_back(scale);
        const int8_t* c = static_cast<const int8_t*>(blob) + 4;
        codes.insert(codes.end(), c, c + DIM);
        if (ids.size() == kScanRows) flush();
    }
    if (rc != SQLITE_DONE) {
        // A scan cut short by a busy store or a failing disk would answer from part of the
        // store as if it were all of it: nothing is answered.
        const std::string why = sqlite3_errmsg(db.h());
        sqlite3_reset(st);
        fail("search stopped: sqlite: " + why + "; no results were given");
    }
    sqlite3_reset(st);
    flush();
    std::stable_sort(cand.begin(), cand.end(), byScore);
    if (cand.size() > size_t(k)) cand.resize(size_t(k));
    into.insert(into.end(), cand.begin(), cand.end());
    return scored;
}

const GraphView* Searcher::graph(int64_t generation) {
    auto forget = [this]() -> const GraphView* {
        m_ann.reset();
        m_annId.reset();
        return nullptr;
    };
    if (!cacheTrusted(false)) return forget();
    const std::string path = graphPath(m_path, uint64_t(generation));
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return forget();
    FileId id{path, uint64_t(st.st_ino), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    if (m_ann && m_annId && *m_annId == id) return m_ann.get();
    forget();
    auto ann = std::make_unique<GraphView>();
    if (!ANN::check(path).isOk() || !ann->open(path).isOk()) return nullptr;
    m_ann = std::move(ann);
    m_annId = id;
    return m_ann.get();
}

std::optional<Searcher::GraphState> Searcher::graphState(DB& db) {
    // Prepared without stopping the program: a store without the table has no graph yet.
    if (!m_vindex &&
        sqlite3_prepare_v2(db.h(), "select name, value from vindex", -1, &m_vindex, nullptr) != SQLITE_OK) {
        sqlite3_finalize(m_vindex);
        m_vindex = nullptr;
        return std::nullopt;
    }
    std::optional<int64_t> generation, upto;
    int64_t gone = 0;
    int rc;
    while ((rc = sqlite3_step(m_vindex)) == SQLITE_ROW) {
        const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(m_vindex, 0));
        if (!name || sqlite3_column_type(m_vindex, 1) == SQLITE_NULL) continue;
        const int64_t value = sqlite3_column_int64(m_vindex, 1);
        if (std::strcmp(name, "graph") == 0)
            generation = value;
        else if (std::strcmp(name, "upto") == 0)
            upto = value;
        else if (std::strcmp(name, "gone") == 0)
            gone = value;
    }
    sqlite3_reset(m_vindex);
    if (rc != SQLITE_DONE || !generation || !upto) return std::nullopt;
    return GraphState{*generation, *upto, gone};
}

DB& Searcher::store() {
    struct stat st {};
    const bool there = ::lstat(m_path.c_str(), &st) == 0;
    const std::pair<uint64_t, uint64_t> file{uint64_t(st.st_dev), uint64_t(st.st_ino)};
    if (!m_db || !there || file != m_dbFile) {
        for (sqlite3_stmt* st : {m_vindex, m_byKey, m_tail, m_version, m_byRow}) sqlite3_finalize(st);
        m_vindex = m_byKey = m_tail = m_version = m_byRow = nullptr;
        m_keys.reset();
        m_lastVersion.reset();
        m_db.reset();
        m_db = DB::open(m_path, false);
        // Room for the key, hash and section indexes the candidates are looked up through, so a
        // question reads from memory; the exact scan's own rows stay well under its memory bound.
        m_db->exec("pragma cache_size=-32768");
        m_dbFile = file;
    }
    return *m_db;
}

int64_t Searcher::dataVersion(DB& db) {
    if (!m_version) m_version = db.prepare("pragma data_version");
    const int64_t version = sqlite3_step(m_version) == SQLITE_ROW ? sqlite3_column_int64(m_version, 0) : -1;
    sqlite3_reset(m_version);
    return version;
}

void Searcher::readKeys(DB& db, int64_t version, const GraphState& state) {
    KeyMap map{version, state, {}};
    sqlite3_stmt* st = db.prepare(
        "select k.key, s.id, v.rowid from vkeys k join vectors v on v.hash = k.hash join sections s on "
        "s.hash "
        "= k.hash where k.key > 0 and k.key <= ? order by k.key");
    sqlite3_bind_int64(st, 1, state.upto);
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW)
        map.rows.push_back(
            {sqlite3_column_int64(st, 0), sqlite3_column_int64(st, 1), sqlite3_column_int64(st, 2)});
    sqlite3_finalize(st);
    // A read cut short leaves the joins to answer; the next steady question tries again.
    if (rc != SQLITE_DONE) return;
    map.rows.shrink_to_fit();
    m_keys = std::move(map);
}

int64_t Searcher::scoreKeys(const std::vector<uint64_t>& keys, const float* q, std::vector<Hit>& into) {
    if (!m_byRow) m_byRow = m_db->prepare("select v from vectors where rowid = ?");
    const std::vector<KeyRow>& rows = m_keys->rows;
    int64_t scored = 0;
    for (uint64_t key : keys) {
        const auto from = std::lower_bound(rows.begin(), rows.end(), int64_t(key),
                                           [](const KeyRow& r, int64_t k) { return r.key < k; });
        auto to = from;
        while (to != rows.end() && to->key == int64_t(key)) ++to;
        if (from == to) continue;  // gone from the store: never answered
        sqlite3_bind_int64(m_byRow, 1, from->row);
        const int rc = sqlite3_step(m_byRow);
        if (rc == SQLITE_ROW && sqlite3_column_bytes(m_byRow, 0) == BLOB_BYTES) {
            const auto* blob = static_cast<const int8_t*>(sqlite3_column_blob(m_byRow, 0));
            float scale;
            std::memcpy(&scale, blob, 4);
            const float score = rowScore(blob + 4, scale, q);
            for (auto r = from; r != to; ++r) into.push_back({r->section, score});
            scored += to - from;
        } else if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
            const std::string why = sqlite3_errmsg(m_db->h());
            sqlite3_reset(m_byRow);
            fail("search stopped: sqlite: " + why + "; no results were given");
        }
        sqlite3_reset(m_byRow);
    }
    return scored;
}

std::string Searcher::search(const float* vector, int k, bool exact, Clock::time_point t0) {
    const auto start = Clock::now();
    DB* db = &store();
    db->exec("begin");
    const auto opened = Clock::now();
    m_parts.store = msBetween(start, opened);
    std::vector<Hit> hits;
    int64_t compared = 0;
    bool graphMode = false;
    while (!exact) {
        // The store as it was at the last question keeps its key map and graph state.
        const int64_t version = dataVersion(*db);
        const bool steady = version >= 0 && m_lastVersion == version;
        m_lastVersion = version;
        if (m_keys && m_keys->version != version) m_keys.reset();
        const auto index = m_keys ? std::optional<GraphState>(m_keys->state) : graphState(*db);
        if (!index) break;
        const GraphView* ann = graph(index->generation);
        if (!ann) break;
        if (!m_keys && steady) readKeys(*db, version, *index);
        const int64_t extra = std::clamp<int64_t>(index->gone, 0, 4 * ANN_GONE);
        Codes codes = bytes(vector);
        // A graph of the earlier, sparser shape keeps its own wider search until an index run
        // builds it anew.
        const size_t breadth = ann->links() == size_t(ANN_LINKS) ? ANN_EF_SEARCH : ANN_EF_SEARCH_SPARSE;
        // The graph ranks by the quantised question's cosine, the score below by the question
        // itself; on bunched vectors the two orders part within the top few, so twice k candidates
        // missed one true neighbour in twenty and four times k finds them for the cost of scoring
        // forty rows.
        auto keys = ann->search(codes.data(), size_t(extra + 4 * k), breadth);
        if (!keys) break;
        if (keys->empty() && ann->size() > 0) break;
        if (m_keys) {
            compared += scoreKeys(*keys, vector, hits);
        } else {
            if (!m_byKey)
                m_byKey = db->prepare(
                    "select s.id, v.v from vkeys k join vectors v on v.hash = k.hash join sections s on "
                    "s.hash "
                    "= k.hash where k.key = ?");
            for (uint64_t key : *keys) {
                if (int64_t(key) <= 0) continue;
                sqlite3_bind_int64(m_byKey, 1, int64_t(key));
                compared += exactScan(*db, vector, k, m_byKey, hits);
            }
        }
        // What was added after the graph was built is scored in full.
        if (!m_tail)
            m_tail = db->prepare(
                "select s.id, v.v from vkeys k join vectors v on v.hash = k.hash join sections s on s.hash = "
                "k.hash where k.key > ?");
        sqlite3_bind_int64(m_tail, 1, index->upto);
        compared += exactScan(*db, vector, k, m_tail, hits);
        graphMode = true;
        break;
    }
    if (!graphMode)
        compared = exactScan(*db, vector, k,
                             "select s.id, v.v from sections s join vectors v on v.hash = s.hash", hits);
    db->exec("commit");

    std::vector<Hit> merged;
    std::unordered_map<int64_t, size_t> at;
    for (const Hit& h : hits) {
        auto it = at.find(h.id);
        if (it == at.end()) {
            if (h.score > -2.0f) {
                at.emplace(h.id, merged.size());
                merged.push_back(h);
            }
        } else if (h.score > merged[it->second].score) {
            merged[it->second].score = h.score;
        }
    }
    std::sort(merged.begin(), merged.end(), [](const Hit& a, const Hit& b) {
        return a.score != b.score ? a.score > b.score : a.id < b.id;
    });
    const auto end = Clock::now();
    m_parts.search = msBetween(opened, end);
    if (merged.size() > size_t(k)) merged.resize(size_t(k));
    std::string results;
    char buf[64];
    for (const Hit& h : merged) {
        if (!results.empty()) results += ", ";
        std::snprintf(buf, sizeof buf, "[%lld, %.4f]", (long long)h.id, double(h.score));
        results += buf;
    }
    auto ms = [](auto d) { return std::chrono::duration<double, std::milli>(d).count(); };
    char tail[160];
    std::snprintf(
        tail, sizeof tail,
        "], \"search\": \"%s\", \"compared\": %lld, \"ms\": {\"question\": %.1f, \"search\": %.1f}}",
        graphMode ? "graph" : "exact", (long long)compared, ms(start - t0), ms(end - start));
    std::string line = "{\"results\": [" + results + tail;
    return line;
}

}  // namespace velmor::embed
