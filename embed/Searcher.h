#pragma once
// Answers a question vector with the store's best sections: graph candidates scored exactly plus
// an exact scan of what the graph has not taken in, or an exact scan of every vector when there is
// no usable graph. One searcher serves every question of a process and keeps the graph it mapped
// and the store's connection while their files stay the same. Used from one thread.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "embed/DB.h"
#include "embed/Embedder.h"
#include "embed/GraphView.h"

namespace velmor::embed {

struct Hit {
    int64_t id;
    float score;
};

class Searcher {
public:
    using Clock = std::chrono::steady_clock;

    // With model, loads the embedder from modelDir(); nothing else is touched.
    Searcher(std::string path, bool model);
    ~Searcher();
    Searcher(const Searcher&) = delete;
    Searcher& operator=(const Searcher&) = delete;

    // Embeds "query: " + question and searches with it.
    std::string search(const std::string& question, int k);
    // The answer line for one vector.
    std::string search(const float* vector, int k, bool exact, Clock::time_point t0 = Clock::now());

    const Embedder* embedder() const { return m_emb.get(); }

    // Where the last question's time went, in milliseconds: loading the model (once, when the
    // searcher was made), embedding the question, opening the store and its transaction, and the
    // search itself.
    struct Parts {
        double load = 0, encode = 0, store = 0, search = 0;
    };
    const Parts& parts() const { return m_parts; }

    // Scores every row of sql (id, blob) and appends its best k to into; answers the rows scored.
    // A read that fails part-way (busy, I/O) stops the program through fail(), so no answer is
    // ever made from part of the store.
    static int64_t exactScan(DB& db, const float* q, int k, const std::string& sql, std::vector<Hit>& into);
    // The same over a statement the caller prepared and bound; it is reset, not finalized.
    static int64_t exactScan(DB& db, const float* q, int k, sqlite3_stmt* st, std::vector<Hit>& into);

private:
    struct FileId {
        std::string path;
        uint64_t inode;
        int64_t mtimeNs;
        bool operator==(const FileId&) const = default;
    };
    const GraphView* graph(int64_t generation);
    // The store's connection, kept across questions while the path names the same file: opening it
    // again for each question, and losing its page cache, cost more than the graph walk.
    DB& store();
    // The graph's generation, the last key it holds and how many of its keys are gone, from the
    // store's index table; nothing while there is no graph.
    struct GraphState {
        int64_t generation;
        int64_t upto;
        int64_t gone;
    };
    std::optional<GraphState> graphState(DB& db);
    // Scores the graph's candidate keys from the store's rows read by rowid through the key map,
    // appending their sections' hits; answers the rows scored.
    int64_t scoreKeys(const std::vector<uint64_t>& keys, const float* q, std::vector<Hit>& into);
    // Reads the key map of the graph's keys for the store as it is now (data version).
    void readKeys(DB& db, int64_t version, const GraphState& state);
    int64_t dataVersion(DB& db);

    std::unique_ptr<Embedder> m_emb;
    Parts m_parts;
    std::string m_path;
    std::unique_ptr<DB> m_db;
    std::pair<uint64_t, uint64_t> m_dbFile{};  // device and inode of the open store
    // Prepared once per open store: the index table, one graph candidate's rows, the rows added
    // after the graph was built.
    sqlite3_stmt* m_vindex = nullptr;
    sqlite3_stmt* m_byKey = nullptr;
    sqlite3_stmt* m_tail = nullptr;
    sqlite3_stmt* m_version = nullptr;
    sqlite3_stmt* m_byRow = nullptr;
    // The graph's keys, each with the section that holds its text and the rowid of its vector, read
    // once while the store stays as it was (no other connection committed since: the same data
    // version). A question then scores its candidates by rowid instead of joining three tables
    // for each. Read only once the store has kept one version for two questions in a row, so a
    // store being written answers through the joins as before instead of reading the map again
    // for every question.
    struct KeyRow {
        int64_t key;
        int64_t section;
        int64_t row;
    };
    struct KeyMap {
        int64_t version;
        GraphState state;
        std::vector<KeyRow> rows;  // by key
    };
    std::optional<KeyMap> m_keys;
    std::optional<int64_t> m_lastVersion;  // the data version the previous question saw
    std::unique_ptr<GraphView> m_ann;
    std::optional<FileId> m_annId;
};

}  // namespace velmor::embed
