/*
 * Finds sections whose hash has no vector, embeds their text in chunks and stores the packed
 * results, then hands the open store to annUpdate and prints one JSON object. The lock is taken
 * before any work on the store. Embedding runs outside the write transactions, so others can write
 * to the store during the slow part; each insert therefore checks again that its section still
 * exists.
 */
#include "embed/IndexCommand.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "embed/Cli.h"
#include "embed/DB.h"
#include "embed/Embedder.h"
#include "embed/GraphUpdate.h"
#include "shared/files/UniqueFd.h"

namespace velmor::embed {
namespace {

// Texts embedded and committed together; a run that is stopped loses at most the chunk in hand.
constexpr size_t kChunk = 256;
// Sections may arrive while others are being embedded, so the search for missing vectors is
// repeated, but only this often, so that a store in steady change cannot hold the run for ever.
constexpr int kRounds = 5;

// Lowest processor priority and the idle disk class for the whole run (threads made later inherit).
void yieldMachine() {
    ::setpriority(PRIO_PROCESS, 0, 19);
    // The class sits above the 13 bits of the level: 3 << 13 is 24576, the idle class at level 0.
    constexpr int kWhoProcess = 1, kClassIdle = 3, kClassShift = 13;
    ::syscall(SYS_ioprio_set, kWhoProcess, 0, kClassIdle << kClassShift);
}

// Null becomes an empty string. The text is fetched before its byte count, so the count is that of
// the UTF-8 form, and zero bytes inside the text are kept.
std::string columnText(sqlite3_stmt* st, int col) {
    const unsigned char* t = sqlite3_column_text(st, col);
    return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(st, col)))
             : std::string();
}

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

void cmdIndex(const std::string& dbPath, bool fast) {
    const std::string lockPath = realPath(dbPath) + "-embed.lock";
    // The descriptor and its lock stay until the process ends.
    static UniqueFd lock;
    lock.reset(::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644));
    // Without waiting: a second run gives up at once and leaves the work to the one that holds the
    // lock.
    if (!lock || ::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) {
        std::fputs("{\"skipped\": \"another index run holds the lock\"}\n", stdout);
        return;
    }
    if (!fast) yieldMachine();
    const auto start = std::chrono::steady_clock::now();
    auto since = [&start] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    };

    auto db = DB::open(dbPath, false);
    annTables(*db);
    // annUpdate reaches vectors only through vkeys, so a vector without a row there would never
    // get into the graph.
    db->exec("insert into vkeys(hash) select hash from vectors where hash not in (select hash from vkeys)");
    sqlite3_stmt* insert = db->prepare(
        "insert into vectors(hash, v) select ?, ? where exists (select 1 from sections where hash = ?)");

    std::unique_ptr<Embedder> emb;
    double loadSeconds = 0;
    long long embedded = 0;
    for (int round = 0; round < kRounds; ++round) {
        // Vectors of gone sections are swept only if meta has a 'swept_at' row and its 'left' is 0
        // or missing; with 'left' at 3 they all stay.
        if (db->has("meta"))
            db->exec(
                "delete from vectors where hash not in (select hash from sections) and coalesce((select "
                "cast(value as "
                "integer) from meta where key = 'left'), 0) = 0 and exists (select 1 from meta where key = "
                "'swept_at')");
        std::vector<std::pair<std::string, std::string>> pending;
        // Sections with the same hash share one vector, so only the first of them is embedded.
        std::set<std::string> seen;
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(
                db->h(),
                "select s.hash, s.title, s.text from sections s left join vectors v on v.hash = s.hash "
                "where v.hash is null",
                -1, &q, nullptr) != SQLITE_OK) {
            sqlite3_finalize(q);
            fail("sqlite: " + db->message());
        }
        int rc;
        // The whole list is read and the statement finalized before embedding starts, so no read
        // stays open across the writes.
        while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
            std::string hash = columnText(q, 0);
            if (!seen.insert(hash).second) continue;
            pending.emplace_back(std::move(hash), "passage: " + columnText(q, 1) + "\n" + columnText(q, 2));
        }
        sqlite3_finalize(q);
        if (rc != SQLITE_DONE) fail("sqlite: " + db->message());
        if (pending.empty()) break;
        // The model is loaded only once there is something to embed. loadSeconds runs from the
        // start of the command, so it includes opening the store and the first query.
        if (!emb) {
            emb = Embedder::load(modelDir());
            loadSeconds = since();
        }
        for (size_t at = 0; at < pending.size(); at += kChunk) {
            // Checked before every chunk, so that no more work goes into a store that was deleted.
            // _Exit runs no destructors and flushes no streams, hence the fflush.
            if (!exists(dbPath)) {
                std::fputs("{\"stopped\": \"the index file is gone\"}\n", stdout);
                std::fflush(stdout);
                std::_Exit(0);
            }
            const size_t end = std::min(pending.size(), at + kChunk);
            std::vector<std::string> texts;
            for (size_t i = at; i < end; ++i) texts.push_back(pending[i].second);
            auto vectors = emb->embed(texts);
            db->exec("begin immediate");
            for (size_t i = at; i < end; ++i) {
                const std::string& hash = pending[i].first;
                // vectors holds this chunk alone: for i 300 in the chunk that starts at 256 it is
                // entry 44.
                Blob blob = pack(vectors[i - at]);
                sqlite3_bind_text(insert, 1, hash.data(), int(hash.size()), SQLITE_TRANSIENT);
                sqlite3_bind_blob(insert, 2, blob.data(), int(blob.size()), SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 3, hash.data(), int(hash.size()), SQLITE_TRANSIENT);
                const int step = sqlite3_step(insert);
                // The statement must be reset before it can be bound again; the result of the step
                // was saved first.
                sqlite3_reset(insert);
                // A failed write (disk full, a refusing trigger) ends the run; nothing is counted twice.
                if (step != SQLITE_DONE) {
                    // Taken before the rollback, which would replace the connection's last
                    // message.
                    std::string msg = db->message();
                    db->tryExec("rollback");
                    fail("sqlite: " + msg);
                }
                // Adds 0 when the section vanished during embedding and the insert selected no
                // row.
                embedded += sqlite3_changes(db->h());
            }
            db->exec("commit");
        }
    }
    sqlite3_finalize(insert);
    // Read before annUpdate, so the graph's time is not in these figures. For 1000 texts in 12 s
    // with 2 s of loading, the rate is 100.0.
    const double seconds = since();
    // hardware_concurrency may answer 0 when the number is not known.
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    const std::string graph = annUpdate(*db, dbPath, threads);
    // The vocabulary's lookup lets each search split its question without reading the vocabulary;
    // without one (no model here, a cache that is not private) searches read it as before.
    (void)Tokenizer::keepLookup(modelDir() + "/vocab.tsv");
    char buf[200];
    std::snprintf(
        buf, sizeof buf,
        "{\"embedded\": %lld, \"seconds\": %.2f, \"load_seconds\": %.2f, \"per_second\": %.1f, \"index\": ",
        embedded, seconds, loadSeconds, double(embedded) / std::max(seconds - loadSeconds, 0.001));
    std::fputs(buf, stdout);
    std::fputs(graph.c_str(), stdout);
    std::fputs("}\n", stdout);
}

}  // namespace velmor::embed
