/*
 * Opens the SQLite store and runs its statements so that a failure either ends the program or
 * comes back as a flag. DB::open tests the path, sets up the connection and makes the vectors
 * table. The later calls share that one handle: rows is the stepping loop, integer reads through
 * it, and has asks integer. annTables adds the key tables and a trigger on vectors, so it needs
 * the table that open makes.
 */
#include "embed/DB.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>

#include "embed/Cli.h"

namespace velmor::embed {

std::string realPath(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    return path;
}

std::unique_ptr<DB> DB::open(const std::string& path, bool create) {
    auto slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? "" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // For "/a.db" the text before the slash is empty, which the next line would turn into the
    // current folder; this keeps it at the root.
    if (slash == 0) folder = "/";
    if (folder.empty()) folder = ".";
    // Only the folder has its links resolved. The last name stays as given, so that lstat below
    // sees a link there instead of its target.
    std::string folderReal = realPath(folder);
    std::string resolved = folderReal == "/" ? "/" + name : folderReal + "/" + name;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
        std::string p = resolved + suffix;
        struct stat st {};
        if (::lstat(p.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) fail("not a plain file: " + p);
    }
    sqlite3* h = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | (create ? SQLITE_OPEN_CREATE : 0);
    if (sqlite3_open_v2(resolved.c_str(), &h, flags, nullptr) != SQLITE_OK) {
        // SQLite can hand back a handle even when opening fails, and it must still be closed.
        sqlite3_close_v2(h);
        fail("cannot open " + path);
    }
    std::unique_ptr<DB> db(new DB(h));
    sqlite3_db_config(h, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(h, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    // Set before the first statement, because switching the journal mode may itself have to wait
    // for another connection's lock.
    sqlite3_busy_timeout(h, kBusyMs);
    db->exec("pragma journal_mode=wal");
    db->exec("create table if not exists vectors(hash text primary key, v blob)");
    return db;
}

DB::~DB() {
    if (m_h) sqlite3_close_v2(m_h);
}

void DB::exec(const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(m_h, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errmsg(m_h);
        sqlite3_free(err);
        fail("sqlite: " + msg + " in " + sql);
    }
}

bool DB::tryExec(const std::string& sql) {
    return sqlite3_exec(m_h, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3_stmt* DB::prepare(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(m_h, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
        sqlite3_finalize(st);
        fail("sqlite: " + message());
    }
    return st;
}

bool DB::rows(const std::string& sql, const std::function<void(sqlite3_stmt*)>& each,
              const std::vector<std::string>& texts) {
    sqlite3_stmt* st = prepare(sql);
    for (size_t i = 0; i < texts.size(); ++i)
        sqlite3_bind_text(st, int(i + 1), texts[i].data(), int(texts[i].size()), SQLITE_TRANSIENT);
    // Kept outside the loop: the last step's code is what tells a finished read from a broken one.
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) each(st);
    sqlite3_finalize(st);
    return rc == SQLITE_DONE;
}

IntRead DB::integer(const std::string& sql, const std::vector<std::string>& texts) {
    IntRead r;
    bool done = rows(
        sql,
        [&r](sqlite3_stmt* st) {
            if (sqlite3_column_type(st, 0) != SQLITE_NULL) r.value = sqlite3_column_int64(st, 0);
        },
        texts);
    if (!done) {
        r.ok = false;
        r.error = message();
        // An error can come after some rows were already delivered, so a value from a partial read
        // is dropped.
        r.value.reset();
    }
    return r;
}

bool DB::has(const std::string& table) {
    IntRead r = integer("select count(*) from sqlite_master where type = 'table' and name = ?", {table});
    return r.value && *r.value > 0;
}

void annTables(DB& db) {
    db.exec(
        "create table if not exists vkeys(key integer primary key autoincrement, hash text not null unique)");
    db.exec("create table if not exists vindex(name text primary key, value integer not null)");
    std::string stored;
    db.rows("select sql from sqlite_master where type = 'trigger' and name = 'vectors_key'",
            [&](sqlite3_stmt* st) {
                const unsigned char* t = sqlite3_column_text(st, 0);
                stored = t ? reinterpret_cast<const char*>(t) : "";
            });
    // The texts are compared byte for byte, so any edit to the constant, even in spacing, makes
    // the next call replace the trigger in existing stores.
    if (stored != kVectorsKeyTrigger) {
        db.exec("drop trigger if exists vectors_key");
        db.exec(kVectorsKeyTrigger);
    }
}

}  // namespace velmor::embed
