#pragma once
// One SQLite connection to a store shared with the engine: the path is tested without following
// links, then opened with no-follow, defensive mode on, trusted schema off, a 15 s busy timeout and
// the write-ahead journal. Every failure here stops the program through fail(). One thread at a
// time; the connection closes when the DB is destroyed.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor::embed {

// realpath of the path, or the path unchanged when that fails.
std::string realPath(const std::string& path);

// A read of one integer that tells "no row" from "the read failed" (busy, I/O, interrupted).
struct IntRead {
    bool ok = true;
    std::optional<int64_t> value;
    std::string error;  // SQLite's message when !ok
};

class DB {
public:
    static constexpr int kBusyMs = 15000;
    static constexpr int kRecordBusyMs = 120000;

    static std::unique_ptr<DB> open(const std::string& path, bool create);
    ~DB();
    DB(const DB&) = delete;
    DB& operator=(const DB&) = delete;

    sqlite3* h() const { return m_h; }

    // sqlite3_exec; any failure stops with "sqlite: <msg> in <sql>".
    void exec(const std::string& sql);
    // The same, answering whether it succeeded.
    bool tryExec(const std::string& sql);
    // Every row of one statement (texts bound in order); a statement that cannot be prepared stops
    // with "sqlite: <msg>". Answers false when a step ended in an error rather than at the end.
    bool rows(const std::string& sql, const std::function<void(sqlite3_stmt*)>& each,
              const std::vector<std::string>& texts = {});
    // The first column of the last row whose first column is not NULL.
    IntRead integer(const std::string& sql, const std::vector<std::string>& texts = {});
    // Whether a table of that name exists (the name is bound).
    bool has(const std::string& table);
    // A prepared statement the caller finalizes; preparation failures stop the program.
    sqlite3_stmt* prepare(const std::string& sql);
    void busyTimeout(int ms) { sqlite3_busy_timeout(m_h, ms); }
    std::string message() const { return sqlite3_errmsg(m_h); }

private:
    explicit DB(sqlite3* h) : m_h(h) {}
    sqlite3* m_h = nullptr;
};

// Makes vkeys, vindex and the vectors_key trigger present and current.
void annTables(DB& db);

constexpr const char* kVectorsKeyTrigger =
    "CREATE TRIGGER vectors_key after insert on vectors begin insert into vkeys(hash) select new.hash "
    "where not exists (select 1 from vkeys where hash = new.hash); end";

}  // namespace velmor::embed
