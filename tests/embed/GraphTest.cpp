// Graph files, the cache folder and the graph update, on stores of synthetic vectors.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>

#include <usearch.h>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <random>
#include <set>

#include "embed/ANN.h"
#include "embed/Cli.h"
#include "embed/DB.h"
#include "embed/Embedder.h"
#include "embed/GraphCache.h"
#include "embed/GraphUpdate.h"
#include "embed/GraphView.h"
#include "embed/Searcher.h"
#include "tests/embed/EmbedFixture.h"

namespace velmor::embed::test {
namespace {

Vector randomUnit(std::mt19937_64& rng) {
    std::normal_distribution<float> n;
    Vector v(DIM);
    double len = 0;
    for (float& x : v) {
        x = n(rng);
        len += double(x) * x;
    }
    for (float& x : v) x /= float(std::sqrt(len));
    return v;
}

class GraphTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_cache = m_tmp / "caches/vectors";
        ::mkdir((m_tmp / "caches").c_str(), 0700);
        ::setenv("VELMOR_EMBED_CACHE", m_cache.c_str(), 1);
        ANN_FROM = 200;
        m_dbPath = m_tmp / "memory.sqlite";
        m_db = DB::open(m_dbPath, true);
        m_db->exec("create table sections(id integer primary key, hash text)");
        annTables(*m_db);
    }
    void TearDown() override {
        m_db.reset();
        ANN_FROM = kAnnFromDefault;
        ::unsetenv("VELMOR_EMBED_CACHE");
    }
    void add(int from, int count) {
        m_db->exec("begin");
        sqlite3_stmt* v = m_db->prepare("insert into vectors(hash, v) values (?, ?)");
        sqlite3_stmt* s = m_db->prepare("insert into sections(id, hash) values (?, ?)");
        for (int i = from; i < from + count; ++i) {
            const std::string hash = "h" + std::to_string(i);
            m_vectors[i] = randomUnit(m_rng);
            Blob b = pack(m_vectors[i]);
            sqlite3_bind_text(v, 1, hash.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_blob(v, 2, b.data(), int(b.size()), SQLITE_TRANSIENT);
            sqlite3_step(v), sqlite3_reset(v);
            sqlite3_bind_int64(s, 1, i);
            sqlite3_bind_text(s, 2, hash.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_step(s), sqlite3_reset(s);
        }
        sqlite3_finalize(v), sqlite3_finalize(s);
        m_db->exec("commit");
    }
    void removeVectors(int from, int count) {
        m_db->exec("delete from vectors where hash in (select hash from sections where id >= " +
                   std::to_string(from) + " and id < " + std::to_string(from + count) + ")");
    }
    nlohmann::json update() { return nlohmann::json::parse(annUpdate(*m_db, m_dbPath, 4)); }
    std::optional<int64_t> vindex(const char* name) {
        return m_db->integer(std::string("select value from vindex where name = '") + name + "'").value;
    }
    nlohmann::json find(Searcher& s, int id, int k = 10) {
        return nlohmann::json::parse(s.search(m_vectors[id].data(), k, false));
    }
    std::vector<std::string> cacheFiles() {
        std::vector<std::string> out;
        std::error_code ec;
        for (auto& e : std::filesystem::directory_iterator(m_cache, ec)) out.push_back(e.path().filename());
        std::sort(out.begin(), out.end());
        return out;
    }

    TempFolder m_tmp;
    std::string m_cache, m_dbPath;
    std::unique_ptr<DB> m_db;
    std::mt19937_64 m_rng{42};
    std::map<int, Vector> m_vectors;
};

TEST_F(GraphTest, BuildsKeepsUpdatesAndRebuildsAsTheStoreChanges) {
    add(0, 199);
    EXPECT_EQ(update(), "exact");
    EXPECT_TRUE(cacheFiles().empty());
    add(199, 101);
    auto built = update();
    EXPECT_EQ(built["graph"], "built");
    EXPECT_EQ(built["added"], 300);
    EXPECT_EQ(built["skipped"], 0);
    const auto firstGen = vindex("graph");
    ASSERT_TRUE(firstGen);
    EXPECT_EQ(vindex("upto"), 300);
    const std::string stem = graphStem(m_dbPath);
    EXPECT_EQ(cacheFiles(), (std::vector<std::string>{stem + "-" + std::to_string(*firstGen) + ".usearch",
                                                      stem + ".path"}));
    EXPECT_EQ(*readWholeFile(m_cache + "/" + stem + ".path", 4096), realPath(m_dbPath));

    auto kept = update();
    EXPECT_EQ(kept.dump(), R"({"graph":"kept","removed_waiting":0,"vectors":300,"waiting":0})");

    // New vectors wait below the tail and are found by the second scan meanwhile.
    add(300, 30);
    EXPECT_EQ(update()["waiting"], 30);
    Searcher searcher(m_dbPath, false);
    auto fresh = find(searcher, 315);
    EXPECT_EQ(fresh["search"], "graph");
    EXPECT_EQ(fresh["results"][0][0], 315);

    // Removed vectors are never answered, even while the graph still holds their keys.
    removeVectors(0, 10);
    auto waiting = update();
    EXPECT_EQ(waiting["graph"], "kept");
    EXPECT_EQ(waiting["removed_waiting"], 10);
    EXPECT_EQ(vindex("gone"), 10);
    for (int id = 0; id < 10; ++id) {
        auto a = find(searcher, id, 50);
        EXPECT_EQ(a["search"], "graph");
        for (const auto& hit : a["results"]) EXPECT_NE(hit[0], id);
    }
    // Small again: no graph state and no files of this store.
    removeVectors(10, 160);
    EXPECT_EQ(update(), "exact");
    EXPECT_FALSE(vindex("graph"));
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{stem + ".path"});
    EXPECT_EQ(find(searcher, 200)["search"], "exact");
}

// A searcher asked again and again reads the graph's keys once while the store stays the same;
// every write of another connection is seen by the next question all the same.
TEST_F(GraphTest, RepeatedQuestionsAnswerAsTheStoreIsNowAndScoreAsTheExactScan) {
    add(0, 400);
    ASSERT_EQ(update()["graph"], "built");
    Searcher s(m_dbPath, false);
    const auto exact = [&](int id) {
        return nlohmann::json::parse(s.search(m_vectors[id].data(), 10, true));
    };
    for (int round = 0; round < 3; ++round) {
        for (int id : {5, 123, 399}) {
            const auto a = find(s, id);
            ASSERT_EQ(a["search"], "graph");
            ASSERT_FALSE(a["results"].empty());
            EXPECT_EQ(a["results"][0], exact(id)["results"][0]) << "round " << round;
        }
    }
    // Removed between two questions: the very next answer leaves it out.
    removeVectors(123, 1);
    for (int i = 0; i < 3; ++i) {
        const auto answer = find(s, 123, 50);
        for (const auto& hit : answer["results"]) EXPECT_NE(hit[0], 123);
    }
    // A second section with the same text shares its vector: both are answered, scored alike.
    m_db->exec("insert into sections(id, hash) values (1000, 'h5')");
    for (int i = 0; i < 3; ++i) {
        const auto hits = find(s, 5)["results"];
        ASSERT_GE(hits.size(), 2u);
        EXPECT_EQ(std::set<int>({hits[0][0].get<int>(), hits[1][0].get<int>()}), std::set<int>({5, 1000}));
        EXPECT_EQ(hits[0][1], hits[1][1]);
    }
    // A section moved to another text is answered by its new vector only.
    m_db->exec("update sections set hash = 'h399' where id = 5");
    for (int i = 0; i < 3; ++i) {
        const auto hits = find(s, 399)["results"];
        ASSERT_GE(hits.size(), 2u);
        EXPECT_EQ(std::set<int>({hits[0][0].get<int>(), hits[1][0].get<int>()}), std::set<int>({5, 399}));
        const auto old = find(s, 5, 50)["results"];
        EXPECT_EQ(old[0][0], 1000);
        for (const auto& hit : old) {
            if (hit[0] == 5) {
                EXPECT_NE(hit[1], old[0][1]);
            }
        }
    }
}

TEST_F(GraphTest, UpdatesInPlaceWhenRemovalsAreFewAgainstTheStore) {
    add(0, 3000);
    ASSERT_EQ(update()["graph"], "built");
    // A recording that fell behind its graph: the last 100 keys are in the graph already, so they
    // are counted as skipped, not added.
    m_db->exec("update vindex set value = 2900 where name = 'upto'");
    removeVectors(0, ANN_GONE);
    auto updated = update();
    EXPECT_EQ(updated["graph"], "updated") << updated;
    EXPECT_EQ(updated["added"], 0) << updated;
    EXPECT_EQ(updated["skipped"], 100) << updated;
    EXPECT_EQ(updated["removed"], ANN_GONE);
    EXPECT_EQ(vindex("dead"), ANN_GONE);
    Searcher s(m_dbPath, false);
    for (int id : {0, 250, 499}) {
        auto a = find(s, id, 20);
        for (const auto& hit : a["results"]) EXPECT_NE(hit[0], id);
    }
    // A live vector is still found. The graph is approximate and built on several threads, so its
    // own vector need not come first: within the first ten is the graph's promise.
    const auto live = find(s, 1000, 10)["results"];
    EXPECT_TRUE(std::any_of(live.begin(), live.end(), [](const auto& hit) { return hit[0] == 1000; }))
        << live;

    // Dead and waiting removals past a fifth of the store: built anew, the old file pruned.
    const auto before = vindex("graph");
    removeVectors(500, ANN_GONE);
    auto rebuilt = update();
    EXPECT_EQ(rebuilt["graph"], "built");
    EXPECT_EQ(rebuilt["vectors"], 2000);
    EXPECT_NE(vindex("graph"), before);
    EXPECT_EQ(vindex("gone"), 0);
    EXPECT_EQ(vindex("dead"), 0);
    EXPECT_EQ(m_db->integer("select count(*) from vkeys").value, 2000);
    EXPECT_FALSE(std::filesystem::exists(graphPath(m_dbPath, uint64_t(*before))));
    EXPECT_EQ(find(s, 2500)["results"][0][0], 2500);
}

TEST_F(GraphTest, DamagedMissingOrForeignGraphFilesFallBackToExactAndAreRebuilt) {
    add(0, 300);
    ASSERT_EQ(update()["graph"], "built");
    const std::string path = graphPath(m_dbPath, uint64_t(*vindex("graph")));
    const auto size = std::filesystem::file_size(path);
    Searcher s(m_dbPath, false);
    ASSERT_EQ(find(s, 7)["search"], "graph");
    for (uintmax_t cut : {uintmax_t(size / 2), uintmax_t(size - 1), uintmax_t(10), uintmax_t(0)}) {
        ASSERT_EQ(::truncate(path.c_str(), off_t(cut)), 0);
        EXPECT_FALSE(ANN::check(path).isOk()) << cut;
        auto a = find(s, 7);
        EXPECT_EQ(a["search"], "exact") << cut;
        EXPECT_EQ(a["results"][0][0], 7);
    }
    auto rebuilt = update();
    EXPECT_EQ(rebuilt["graph"], "built");
    EXPECT_FALSE(std::filesystem::exists(path));

    const std::string now = graphPath(m_dbPath, uint64_t(*vindex("graph")));
    std::filesystem::remove(now);
    EXPECT_EQ(find(s, 7)["search"], "exact");
    EXPECT_EQ(update()["graph"], "built");

    // A graph of another shape, or a link to a good one, is refused before the library reads it.
    const std::string good = graphPath(m_dbPath, uint64_t(*vindex("graph")));
    ASSERT_EQ(::symlink(good.c_str(), (m_tmp / "link.usearch").c_str()), 0);
    Status err = ANN::check(m_tmp / "link.usearch");
    ASSERT_FALSE(err.isOk());
    EXPECT_EQ(err.message(), "not a plain file: " + m_tmp / "link.usearch");
    EXPECT_TRUE(ANN::check(good).isOk());
}

// The graph file an earlier version wrote: 16 links a node, the store's keys and codes.
void writeSparseGraph(DB& db, const std::string& path) {
    usearch_init_options_t o{};
    o.metric_kind = usearch_metric_cos_k;
    o.quantization = usearch_scalar_i8_k;
    o.dimensions = DIM;
    o.connectivity = 16;
    o.expansion_add = 128;
    o.expansion_search = 256;
    usearch_error_t e = nullptr;
    usearch_index_t index = usearch_init(&o, &e);
    ASSERT_FALSE(e) << e;
    usearch_reserve(index, 1000, &e);
    db.rows("select k.key, v.v from vkeys k join vectors v on v.hash = k.hash", [&](sqlite3_stmt* st) {
        const auto* blob = static_cast<const int8_t*>(sqlite3_column_blob(st, 1));
        usearch_add(index, usearch_key_t(sqlite3_column_int64(st, 0)), blob + 4, usearch_scalar_i8_k, &e);
    });
    ASSERT_FALSE(e) << e;
    usearch_save(index, path.c_str(), &e);
    ASSERT_FALSE(e) << e;
    usearch_free(index, &e);
}

TEST_F(GraphTest, AGraphOfTheEarlierShapeStillAnswersAndIsBuiltAnewByTheNextIndexRun) {
    add(0, 600);
    ASSERT_EQ(update()["graph"], "built");
    const auto before = vindex("graph");
    const std::string path = graphPath(m_dbPath, uint64_t(*before));
    ASSERT_NO_FATAL_FAILURE(writeSparseGraph(*m_db, path));
    {
        ANN old;
        ASSERT_TRUE(old.make().isOk());
        ASSERT_TRUE(old.view(path).isOk());
        ASSERT_EQ(old.links(), 16u);
    }
    Searcher s(m_dbPath, false);
    for (int id : {3, 300, 599}) {
        auto a = find(s, id);
        EXPECT_EQ(a["search"], "graph");
        EXPECT_EQ(a["results"][0][0], id);
    }
    // Nothing changed in the store, yet the next run does not keep it.
    auto rebuilt = update();
    EXPECT_EQ(rebuilt["graph"], "built") << rebuilt;
    EXPECT_EQ(rebuilt["added"], 600);
    EXPECT_NE(vindex("graph"), before);
    EXPECT_FALSE(std::filesystem::exists(path));
    ANN now;
    ASSERT_TRUE(now.make().isOk());
    ASSERT_TRUE(now.view(graphPath(m_dbPath, uint64_t(*vindex("graph")))).isOk());
    EXPECT_EQ(now.links(), size_t(ANN_LINKS));
    EXPECT_EQ(update()["graph"], "kept");
    EXPECT_EQ(find(s, 300)["results"][0][0], 300);
}

TEST_F(GraphTest, UntrustedCacheFoldersAreNeverUsed) {
    add(0, 250);
    ASSERT_EQ(update()["graph"], "built");
    Searcher s(m_dbPath, false);
    ASSERT_EQ(find(s, 3)["search"], "graph");
    ::chmod(m_cache.c_str(), 0770);
    EXPECT_EQ(find(s, 3)["search"], "exact");
    auto failed = update();
    EXPECT_EQ(failed["graph"], "failed");
    EXPECT_EQ(failed["error"], "the caches folder " + m_cache + " is not a private folder of this user's");
    ::chmod(m_cache.c_str(), 0700);
    ::chmod((m_tmp / "caches").c_str(), 0720);
    EXPECT_EQ(find(s, 3)["search"], "exact");
    ::chmod((m_tmp / "caches").c_str(), 0700);
    EXPECT_EQ(find(s, 3)["search"], "graph");

    // A link in place of the folder is not trusted either, nor made.
    ::setenv("VELMOR_EMBED_CACHE", (m_tmp / "caches/linked").c_str(), 1);
    ASSERT_EQ(::symlink(m_cache.c_str(), (m_tmp / "caches/linked").c_str()), 0);
    EXPECT_FALSE(cacheTrusted(true));
    ::setenv("VELMOR_EMBED_CACHE", (m_tmp / "nowhere/vectors").c_str(), 1);
    EXPECT_FALSE(cacheTrusted(false));
    EXPECT_FALSE(std::filesystem::exists(m_tmp / "nowhere"));
    EXPECT_TRUE(cacheTrusted(true));
    EXPECT_EQ(std::filesystem::status(m_tmp / "nowhere/vectors").permissions(),
              std::filesystem::perms::owner_all);
}

TEST_F(GraphTest, AFailingReadIsNeverTakenForASmallStore) {
    add(0, 250);
    ASSERT_EQ(update()["graph"], "built");
    const auto gen = vindex("graph");
    // Every statement is interrupted, as a busy or failing disk would end it.
    sqlite3_progress_handler(
        m_db->h(), 1, [](void*) { return 1; }, nullptr);
    const std::string answer = annUpdate(*m_db, m_dbPath, 2);
    sqlite3_progress_handler(m_db->h(), 0, nullptr, nullptr);
    EXPECT_EQ(answer, kDeferredAnswer);
    EXPECT_EQ(vindex("graph"), gen);
    EXPECT_TRUE(std::filesystem::exists(graphPath(m_dbPath, uint64_t(*gen))));
}

// A scan that a busy store or a failing disk ends part-way gives no answer at all: the program
// stops with the reason instead of ranking part of the store as if it were all of it.
TEST_F(GraphTest, AScanCutShortStopsWithAnErrorInsteadOfAnAnswer) {
    add(0, 150);
    std::vector<Hit> hits;
    const std::string sql = "select s.id, v.v from sections s join vectors v on v.hash = s.hash";
    EXPECT_EQ(Searcher::exactScan(*m_db, m_vectors[0].data(), 5, sql, hits), 150);
    EXPECT_EXIT(
        {
            // Let the scan run a while, then interrupt it as a busy or failing disk would.
            static int calls = 0;
            sqlite3_progress_handler(
                m_db->h(), 50, [](void*) { return ++calls > 20 ? 1 : 0; }, nullptr);
            std::vector<Hit> part;
            const int64_t scored = Searcher::exactScan(*m_db, m_vectors[0].data(), 5, sql, part);
            std::printf("{\"results\": %lld}\n", (long long)scored);
            std::exit(0);
        },
        ::testing::ExitedWithCode(2),
        "velmor-embed: search stopped: sqlite: interrupted; no results were given");
}

TEST_F(GraphTest, ARecordingThatLostARaceIsDeferredAndLeavesNoFile) {
    add(0, 250);
    // Another writer records a generation between this run's start and its recording: simulated by
    // a trigger that moves the graph row as soon as the run writes its "gone" count.
    m_db->exec(
        "create trigger race after insert on vindex when new.name = 'gone' begin "
        "insert or replace into vindex(name, value) values ('graph', 99); end");
    EXPECT_EQ(annUpdate(*m_db, m_dbPath, 2), kDeferredAnswer);
    EXPECT_EQ(vindex("graph"), 99);
    for (const auto& f : cacheFiles()) EXPECT_EQ(f.find(".usearch"), std::string::npos) << f;
}

TEST(GraphNames, OnlyTheProgramsOwnNamesArePruned) {
    const std::pair<const char*, bool> cases[] = {
        {"0123456789abcdef-42.usearch", true},        {"0123456789abcdef-.usearch", true},
        {"0123456789abcdef-42.usearch.Ab12Cd", true}, {"0123456789abcdef.path", true},
        {"0123456789ABCDEF-42.usearch", false},       {"0123456789abcdef-4x.usearch", false},
        {"0123456789abcdef-42.usearch.Ab12C", false}, {"0123456789abcdef-42.usearch.Ab12Cd.x", false},
        {"0123456789abcdef-42.graph", false},         {"0123456789abcdef", false},
        {"0123456789abcde-42.usearch", false},        {"notes.txt", false},
    };
    for (auto [name, mine] : cases) EXPECT_EQ(ours(name).has_value(), mine) << name;
}

TEST(GraphNames, StemFollowsTheRealPathOfTheStore) {
    TempFolder dir;
    writeText(dir / "a.sqlite", "");
    ASSERT_EQ(::symlink(dir.path().c_str(), (dir / "via").c_str()), 0);
    const std::string stem = graphStem(dir / "a.sqlite");
    EXPECT_EQ(stem.size(), 16u);
    EXPECT_EQ(graphStem(dir / "via/a.sqlite"), stem);
    EXPECT_NE(graphStem(dir / "b.sqlite"), stem);
    ::setenv("VELMOR_EMBED_CACHE", "/c", 1);
    EXPECT_EQ(graphPath(dir / "a.sqlite", 42), "/c/" + stem + "-42.usearch");
    ::setenv("VELMOR_EMBED_CACHE", "", 1);
    ::setenv("XDG_CACHE_HOME", "/x", 1);
    EXPECT_EQ(cacheDir(), "/x/velmor/vectors");
    ::unsetenv("XDG_CACHE_HOME");
    ::unsetenv("VELMOR_EMBED_CACHE");
}

TEST(GraphNames, PruningRemovesFilesOfDeletedStoresButNotOfUnpluggedOnes) {
    TempFolder dir;
    const std::string cache = dir / "c/vectors";
    std::filesystem::create_directories(cache);
    std::filesystem::permissions(dir / "c", std::filesystem::perms::owner_all);
    std::filesystem::permissions(cache, std::filesystem::perms::owner_all);
    ::setenv("VELMOR_EMBED_CACHE", cache.c_str(), 1);
    writeText(dir / "live.sqlite", "");
    const std::string live = graphStem(dir / "live.sqlite");
    const std::string deleted = "aaaaaaaaaaaaaaaa", unplugged = "bbbbbbbbbbbbbbbb";
    const std::vector<std::pair<std::string, std::string>> files = {
        {live + ".path", realPath(dir / "live.sqlite")},
        {live + "-1.usearch", ""},
        {live + "-2.usearch", ""},
        {live + "-2.usearch.abcdef", ""},
        {deleted + ".path", dir / "gone.sqlite"},
        {deleted + "-5.usearch", ""},
        {unplugged + ".path", "/media/disk-that-is-not-here/x.sqlite"},
        {unplugged + "-6.usearch", ""},
        {"notes.txt", ""},
        {"." + live + ".path.tmp-1a2b3c", ""},     // left by a run killed while writing the sidecar
        {"." + deleted + ".path.tmp-1a2b3c", ""},  // another store's: not this run's to judge
    };
    for (const auto& [name, text] : files) writeText(cache + "/" + name, text);
    pruneGraphs(dir / "live.sqlite", cache + "/" + live + "-2.usearch");
    std::vector<std::string> left;
    for (auto& e : std::filesystem::directory_iterator(cache)) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    std::vector<std::string> want = {live + "-2.usearch", live + ".path", unplugged + "-6.usearch",
                                     unplugged + ".path", "notes.txt",    "." + deleted + ".path.tmp-1a2b3c"};
    std::sort(want.begin(), want.end());
    EXPECT_EQ(left, want);
    ::unsetenv("VELMOR_EMBED_CACHE");
}

// The search's own view of a saved graph walks it as the library does: the same keys in the same
// order for every question, never a removed key, and a file cut short or not an index refused.
TEST(GraphViewTest, AnswersAsTheLibraryAndRefusesDamagedFiles) {
    TempFolder tmp;
    std::mt19937_64 rng(7);
    ANN index;
    ASSERT_TRUE(index.make().isOk());
    ASSERT_TRUE(index.reserve(600, 1).isOk());
    std::vector<Codes> codes;
    for (uint64_t key = 1; key <= 600; ++key) {
        codes.push_back(bytes(randomUnit(rng)));
        ASSERT_TRUE(index.add(key, codes.back().data()).isOk());
    }
    for (uint64_t key = 1; key <= 600; key += 7) ASSERT_TRUE(index.remove(key).isOk());
    const std::string path = tmp / "g.usearch";
    ASSERT_TRUE(index.save(path).isOk());

    // The same bytes as the library's own save of the same graph: files of either are one format.
    {
        usearch_error_t e = nullptr;
        usearch_index_t copy = usearch_init(nullptr, &e);
        usearch_load(copy, path.c_str(), &e);
        ASSERT_FALSE(e) << e;
        usearch_save(copy, (tmp / "library.usearch").c_str(), &e);
        ASSERT_FALSE(e) << e;
        usearch_free(copy, &e);
        EXPECT_TRUE(*readWholeFile(tmp / "library.usearch", 1 << 30) == *readWholeFile(path, 1 << 30));
    }
    ANN library;
    ASSERT_TRUE(library.make().isOk() && library.view(path).isOk());
    GraphView view;
    ASSERT_TRUE(view.open(path).isOk());
    EXPECT_EQ(view.size(), library.size());
    EXPECT_EQ(view.links(), size_t(ANN_LINKS));
    for (size_t q = 0; q < codes.size(); q += 13) {
        auto mine = view.search(codes[q].data(), 40, ANN_EF_SEARCH);
        auto theirs = library.search(codes[q].data(), 40, ANN_EF_SEARCH);
        ASSERT_TRUE(mine && theirs);
        EXPECT_EQ(*mine, *theirs) << "question " << q;
        for (uint64_t key : *mine) EXPECT_NE(key % 7, 1u) << "removed key " << key << " answered";
    }

    const std::string whole = *readWholeFile(path, 1 << 30);
    const struct {
        const char* what;
        std::string bytes;
    } damaged[] = {
        {"empty", ""},
        {"the matrix head alone", whole.substr(0, 8)},
        {"cut inside the vectors", whole.substr(0, 8 + 100 * DIM)},
        {"cut inside the graph", whole.substr(0, whole.size() - 1000)},
        {"not an index", "usearch" + std::string(whole.size(), 'x')},
        {"another width", std::string("\x58\x02\0\0\x80\0\0\0", 8) + whole.substr(8)},
    };
    for (const auto& d : damaged) {
        const std::string bad = tmp / "bad.usearch";
        { std::ofstream(bad, std::ios::binary | std::ios::trunc) << d.bytes; }
        GraphView refused;
        EXPECT_FALSE(refused.open(bad).isOk()) << d.what;
        EXPECT_FALSE(refused.search(codes[0].data(), 10, ANN_EF_SEARCH)) << d.what;
    }
}

TEST(GraphSave, ErrorsArePrintedAsLibraryErrorsWithEscapes) {
    ANN index;
    ASSERT_TRUE(index.make().isOk());
    Status err = index.save("/no/such/folder/x.usearch");
    ASSERT_FALSE(err.isOk());
    EXPECT_EQ(err.message(), "cannot make a file beside /no/such/folder/x.usearch");
    EXPECT_EQ(json(printed(err)),
              R"x("usearch(\"cannot make a file beside \/no\/such\/folder\/x.usearch\")")x");
}

}  // namespace
}  // namespace velmor::embed::test
