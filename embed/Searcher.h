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

#include "embed/ANN.h"
#include "embed/DB.h"
#include "embed/Embedder.h"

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
    ANN* graph(int64_t generation);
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

    std::unique_ptr<Embedder> m_emb;
    std::string m_path;
    std::unique_ptr<DB> m_db;
    std::pair<uint64_t, uint64_t> m_dbFile{};  // device and inode of the open store
    // Prepared once per open store: the index table, one graph candidate's rows, the rows added
    // after the graph was built.
    sqlite3_stmt* m_vindex = nullptr;
    sqlite3_stmt* m_byKey = nullptr;
    sqlite3_stmt* m_tail = nullptr;
    std::unique_ptr<ANN> m_ann;
    std::optional<FileId> m_annId;
};

}  // namespace velmor::embed
