/*
 * Decides from the store's row counts whether a graph is wanted, whether the current one still
 * serves, or whether a new file must be written, and then does it. The work goes from cheap to
 * costly: counts, a view of the current file, a full load or an empty index, then batches of
 * vectors added by several threads. The new file is saved before the vindex rows name it, and old
 * files are pruned only after the commit, so a run that stops midway leaves the recorded graph in
 * place.
 */
#include "embed/GraphUpdate.h"

#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "embed/ANN.h"
#include "embed/Cli.h"
#include "embed/Constants.h"
#include "embed/GraphCache.h"
#include "shared/files/PrivateFiles.h"

namespace velmor::embed {
namespace {

// Rows read at a time; it fixes the size of the key and code buffers, and a read that comes back
// shorter ends the loop.
constexpr int kBatch = 8192;

// The top bit is cleared because the number is stored as a signed 64-bit SQLite integer and read
// back as one. Zero is drawn again, and so is a short or interrupted read.
uint64_t newGeneration() {
    while (true) {
        uint64_t v = 0;
        if (::getrandom(&v, sizeof v, 0) != ssize_t(sizeof v)) continue;
        v &= 0x7fffffffffffffffull;
        if (v != 0) return v;
    }
}

std::string failedAnswer(const std::string& error) {
    return "{\"graph\": \"failed\", \"error\": " + json(error) + "}";
}

// "skipped" counts the rows read but not added: already in the graph, or with a damaged vector.
std::string doneAnswer(const char* kind, int64_t count, int64_t added, int64_t skipped, int64_t removed,
                       double seconds) {
    char buf[256];
    std::snprintf(buf, sizeof buf,
                  "{\"graph\": \"%s\", \"vectors\": %lld, \"added\": %lld, \"skipped\": %lld, \"removed\": "
                  "%lld, \"seconds\": %.2f}",
                  kind, (long long)count, (long long)added, (long long)skipped, (long long)removed, seconds);
    return buf;
}

}  // namespace

std::string annUpdate(DB& db, const std::string& dbPath, unsigned threads) {
    if (threads < 1) threads = 1;
    // A read that fails (busy, I/O) is not a small store: answering it as one would delete the graph.
    IntRead countRead = db.integer("select count(*) from vectors");
    IntRead genRead = db.integer("select value from vindex where name = 'graph'");
    if (!countRead.ok || !genRead.ok) return kDeferredAnswer;
    const int64_t count = countRead.value.value_or(0);
    const std::optional<int64_t> current = genRead.value;
    const std::string currentPath = current ? graphPath(dbPath, uint64_t(*current)) : std::string();

    // A small store needs no graph: its vindex rows and the keys of gone vectors go in one
    // transaction.
    if (count < ANN_FROM) {
        db.busyTimeout(DB::kRecordBusyMs);
        bool ok = db.tryExec("begin immediate") && db.tryExec("delete from vindex") &&
                  db.tryExec("delete from vkeys where hash not in (select hash from vectors)") &&
                  db.tryExec("commit");
        db.busyTimeout(DB::kBusyMs);
        if (!ok) {
            // The vindex row may still name the current graph after a rollback, so the files are
            // left alone.
            db.tryExec("rollback");
            return "\"exact\"";
        }
        pruneGraphs(dbPath, std::nullopt);
        return "\"exact\"";
    }

    const auto started = std::chrono::steady_clock::now();
    auto seconds = [&started] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };

    // Keys whose vector has gone from the store; the graph may still hold them. Key 0 and below
    // are left out, as they are in a full build, which reads from key 1 on.
    std::vector<int64_t> gone;
    if (!db.rows("select key from vkeys where hash not in (select hash from vectors) and key > 0",
                 [&](sqlite3_stmt* st) { gone.push_back(sqlite3_column_int64(st, 0)); }))
        return kDeferredAnswer;
    db.tryExec("insert or replace into vindex(name, value) values ('gone', " + std::to_string(gone.size()) +
               ")");
    IntRead uptoRead = db.integer("select value from vindex where name = 'upto'");
    IntRead deadRead = db.integer("select value from vindex where name = 'dead'");
    if (!uptoRead.ok || !deadRead.ok) return kDeferredAnswer;
    // The highest key the graph has dealt with. With no row it is -1, which also keeps the current
    // file from being taken as usable below.
    const int64_t upto = uptoRead.value.value_or(-1);
    // Removed nodes the graph still carries, summed over its updates. It is held between 0 and
    // count so that an odd stored value cannot distort the stale test.
    int64_t dead = std::clamp<int64_t>(deadRead.value.value_or(0), 0, count);
    IntRead freshRead =
        db.integer("select count(*) from vkeys k join vectors v on v.hash = k.hash where k.key > " +
                   std::to_string(upto));
    if (!freshRead.ok) return kDeferredAnswer;
    const int64_t fresh = freshRead.value.value_or(0);

    if (!cacheTrusted(true))
        return failedAnswer("the caches folder " + cacheDir() + " is not a private folder of this user's");

    bool usable = false, reshape = false;
    if (current && upto >= 0) {
        ANN probe;
        usable = probe.make().isOk() && probe.view(currentPath).isOk();
        // A graph of an earlier shape still answers, more slowly; the first run that sees it
        // builds it anew in the current one.
        reshape = usable && probe.links() != size_t(ANN_LINKS);
    }
    const int64_t goneCount = int64_t(gone.size());
    // Too little has changed to pay for a new file: new and gone keys together stay under
    // ANN_TAIL, and gone ones alone under ANN_GONE. Nothing is added, so upto stays and the
    // waiting rows are counted again next time.
    if (usable && !reshape && fresh + goneCount < ANN_TAIL && goneCount < ANN_GONE) {
        pruneGraphs(dbPath, currentPath);
        return "{\"graph\": \"kept\", \"vectors\": " + std::to_string(count) +
               ", \"waiting\": " + std::to_string(fresh) +
               ", \"removed_waiting\": " + std::to_string(goneCount) + "}";
    }

    auto index = std::make_unique<ANN>();
    if (Status err = index->make(); !err) return failedAnswer(printed(err));
    bool build = !usable || reshape;
    if (!build) {
        if (!index->load(currentPath).isOk())
            build = true;
        else if (double(dead + goneCount) > ANN_STALE * double(count))
            build = true;
    }
    int64_t startKey = 0;
    const char* kind = "built";
    if (!build) {
        for (int64_t key : gone) {
            // A gone key may never have entered the graph, for instance one above upto or one with
            // a damaged vector. Only real removals add to dead.
            if (!index->contains(uint64_t(key))) continue;
            if (Status err = index->remove(uint64_t(key)); !err) return failedAnswer(printed(err));
            ++dead;
        }
        startKey = upto;
        kind = "updated";
    } else {
        // The index may hold a stale graph or what a failed load left, so a build starts from an
        // empty one.
        index = std::make_unique<ANN>();
        if (Status err = index->make(); !err) return failedAnswer(printed(err));
        dead = 0;
    }

    IntRead toAddRead =
        db.integer("select count(*) from vkeys k join vectors v on v.hash = k.hash where k.key > " +
                   std::to_string(startKey));
    if (!toAddRead.ok) return kDeferredAnswer;
    const int64_t toAdd = toAddRead.value.value_or(0);
    // The library never grows an index by itself: room is reserved before every batch.
    size_t room = index->size() + size_t(toAdd) + 1;
    if (Status err = index->reserve(room, threads); !err) return failedAnswer(printed(err));

    std::vector<uint64_t> keys(kBatch);
    std::vector<int8_t> codes(size_t(kBatch) * DIM);
    // Each batch starts after the last key of the one before, so no read stays open while vectors
    // are added. The callback moves it on for damaged rows too; otherwise they would be read
    // again.
    int64_t lastKey = startKey;
    std::atomic<int64_t> added{0}, skipped{0};
    while (true) {
        int read = 0, n = 0;
        bool done =
            db.rows("select k.key, v.v from vkeys k join vectors v on v.hash = k.hash where k.key > " +
                        std::to_string(lastKey) + " order by k.key limit " + std::to_string(kBatch),
                    [&](sqlite3_stmt* st) {
                        ++read;
                        lastKey = sqlite3_column_int64(st, 0);
                        const void* blob = sqlite3_column_blob(st, 1);
                        if (!blob || sqlite3_column_bytes(st, 1) != BLOB_BYTES) return;
                        keys[size_t(n)] = uint64_t(lastKey);
                        // The codes follow the blob's first 4 bytes; rows are packed without gaps,
                        // so codes row n belongs to keys[n] even after a damaged row.
                        std::memcpy(&codes[size_t(n) * DIM], static_cast<const char*>(blob) + 4, DIM);
                        ++n;
                    });
        if (!done) return kDeferredAnswer;
        // Rows may have been added to the store since toAdd was counted, so the reserved room is
        // checked against what was really read.
        if (index->size() + size_t(n) + 1 > room) {
            room = index->size() + size_t(n) + 1;
            if (Status err = index->reserve(room, threads); !err) return failedAnswer(printed(err));
        }
        // A slot per thread: the library refuses more adding callers than reserve() was told.
        std::optional<Status> slot;
        std::mutex slotLock;
        std::vector<std::thread> workers;
        // No more workers than rows: 5 rows with 8 threads start 5, and an empty batch starts one
        // that finds nothing to do.
        const unsigned count_w = std::min<unsigned>(threads, unsigned(std::max(n, 1)));
        for (unsigned w = 0; w < count_w; ++w) {
            workers.emplace_back([&, w] {
                // Workers take rows in strides and so never share one: of 8 rows and 3 workers,
                // worker 1 takes rows 1, 4 and 7.
                for (int r = int(w); r < n; r += int(count_w)) {
                    if (index->contains(keys[size_t(r)])) {
                        skipped.fetch_add(1, std::memory_order_relaxed);
                        continue;
                    }
                    if (Status err = index->add(keys[size_t(r)], &codes[size_t(r) * DIM]); !err) {
                        std::lock_guard<std::mutex> g(slotLock);
                        slot = err;
                        return;
                    }
                    added.fetch_add(1, std::memory_order_relaxed);
                }
            });
        }
        // The buffers are refilled by the next batch, and slot is read without its lock, so all
        // workers must have ended first.
        for (auto& t : workers) t.join();
        if (slot) return failedAnswer(printed(*slot));
        skipped += read - n;
        if (read < kBatch) break;
    }
    // The mark never falls. When a full build finds 90 as its highest key with a vector and upto
    // was 100, it stays 100.
    const int64_t newUpto = std::max(upto, lastKey);

    const uint64_t generation = newGeneration();
    const std::string newPath = graphPath(dbPath, generation);
    (void)writeFileAtomic(cacheDir() + "/" + graphStem(dbPath) + ".path", realPath(dbPath));
    if (Status err = index->save(newPath); !err) return failedAnswer(printed(err));
    // Frees the graph's memory before the wait for the write lock.
    index.reset();

    db.busyTimeout(DB::kRecordBusyMs);
    // The write lock is taken before the check, so no other writer can change the row between the
    // check and the commit. The query counts 1 only if the recorded generation is still the one
    // read at the start, or still missing if there was none.
    bool ok = db.tryExec("begin immediate");
    if (ok) {
        IntRead same = db.integer(
            "select count(*) from (select (select value from vindex where name = 'graph') as g) where g " +
            (current ? "= " + std::to_string(*current) : std::string("is null")));
        ok = same.ok && same.value == 1;
    }
    // Done in the same transaction as the new rows: after a rollback these keys are still there to
    // be found as gone by the next run.
    ok = ok && db.tryExec("delete from vkeys where hash not in (select hash from vectors)");
    ok = ok && db.tryExec("insert or replace into vindex(name, value) values ('graph', " +
                          std::to_string(generation) + "), ('upto', " + std::to_string(newUpto) +
                          "), ('dead', " + std::to_string(dead) + "), ('gone', 0)");
    ok = ok && db.tryExec("commit");
    db.busyTimeout(DB::kBusyMs);
    // No row names the new file, so it is removed and the recorded graph stays in use.
    if (!ok) {
        db.tryExec("rollback");
        ::unlink(newPath.c_str());
        return kDeferredAnswer;
    }
    pruneGraphs(dbPath, newPath);
    return doneAnswer(kind, count, added.load(), skipped.load(), build ? 0 : goneCount, seconds());
}

}  // namespace velmor::embed
