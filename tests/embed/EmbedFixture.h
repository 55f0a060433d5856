#pragma once
// What the embed tests share: a model folder with tiny seeded weights, a small vocabulary and a
// router head; stores written the way the engine writes them; the tool run as a child.

#include <sqlite3.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "embed/Cli.h"
#include "embed/Constants.h"
#include "embed/EncoderFile.h"
#include "embed/SeededModel.h"
#include "tests/support/TempFolder.h"
#include "tests/tools/ToolProcess.h"

namespace velmor::embed::test {

using velmor::test::TempFolder;
using velmor::test::ToolProcess;
using velmor::test::ToolResult;

// Line n is the piece with id n; lines 0 to 3 are the special tokens.
inline const char* kVocab =
    "<s>\t0\n<pad>\t0\n</s>\t0\n<unk>\t0\n"
    "\xe2\x96\x81\t-2\n"     // 4  ▁
    "\xe2\x96\x81the\t-3\n"  // 5
    "\xe2\x96\x81"
    "cat\t-4\n"  // 6
    "\xe2\x96\x81"
    "c\t-6\n"   // 7
    "at\t-5\n"  // 8
    "a\t-7\n"   // 9
    "t\t-7\n"   // 10
    "c\t-7\n"   // 11
    "\xe2\x96\x81"
    "dog\t-4\n"  // 12
    "s\t-6\n"    // 13
    "\xe2\x96\x81"
    "ca\t-6\n"  // 14
    "fi\t-5\n"  // 15
    "\xe2\x96\x81"
    "fi\t-5\n"             // 16
    "\xe2\x96\x81x\t-5\n"  // 17
    "\xe2\x96\x81"
    "a\t-5\n"  // 18
    "\xe2\x96\x81"
    "b\t-5\n"  // 19
    "\xe2\x96\x81"
    "ab\t-10\n"  // 20
    "b\t-5\n"    // 21
    "\xe2\x96\x81"
    "fish\t-4\n"  // 22
    "\xe2\x96\x81"
    "bird\t-4\n"  // 23
    "\xe2\x96\x81"
    "red\t-4\n"  // 24
    "\xe2\x96\x81"
    "blue\t-4\n";  // 25

inline EncoderShape tinyShape() {
    EncoderShape s;
    s.vocab = 32;
    s.hidden = DIM;
    s.layers = 2;
    s.heads = 4;
    s.intermediate = 64;
    s.positions = MAX_TOKENS;
    s.types = 2;
    s.epsilon = 1e-12f;
    return s;
}

inline void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// A router head of DIM weights, then the bias, then the threshold.
inline std::string routerJson(const std::vector<double>& weights, double bias, double threshold) {
    std::string s = "{\"weights\": [";
    for (double w : weights) s += std::to_string(w) + ",";
    s += std::to_string(bias) + "], \"threshold\": " + std::to_string(threshold) + "}";
    return s;
}

// A model folder: seeded weights, the vocabulary above and a head that says "turn" at 0.7.
class ModelFolder {
public:
    ModelFolder() {
        writeSeededModel(m_dir / "e5-small.weights", tinyShape(), 7);
        writeText(m_dir / "vocab.tsv", kVocab);
        writeText(m_dir / "router.json", routerJson(std::vector<double>(DIM, 0.0), 0.7, 0.5));
    }
    const std::string& path() const { return m_dir.path(); }
    std::string operator/(const std::string& name) const { return m_dir / name; }

private:
    TempFolder m_dir;
};

// The environment of a child run: a model folder, a private cache, ANN_FROM.
inline std::vector<std::string> toolEnv(const std::string& model, const std::string& cache,
                                        long annFrom = 20000) {
    return {"VELMOR_EMBED_MODEL=" + model, "VELMOR_EMBED_CACHE=" + cache,
            "VELMOR_EMBED_ANN_FROM=" + std::to_string(annFrom), "HOME=/nonexistent", "PATH=/usr/bin:/bin"};
}

inline ToolResult runEmbed(const std::vector<std::string>& args, const std::vector<std::string>& env,
                           const std::string& input = {}) {
    return ToolProcess::run("velmor-embed", args, env, input);
}

// A store as the engine keeps it: sections(id, hash, title, text) and meta(key, value).
class Store {
public:
    explicit Store(const std::string& path) : m_path(path) {
        sqlite3_open(path.c_str(), &m_db);
        exec("pragma journal_mode=wal");
        exec("create table if not exists sections(id integer primary key, hash text, title text, text text)");
    }
    ~Store() { sqlite3_close_v2(m_db); }
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    bool exec(const std::string& sql) {
        return sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    void addSection(int64_t id, const std::string& hash, const std::string& title, const std::string& text) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(m_db, "insert into sections(id, hash, title, text) values (?, ?, ?, ?)", -1, &st,
                           nullptr);
        sqlite3_bind_int64(st, 1, id);
        sqlite3_bind_text(st, 2, hash.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 3, title.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, text.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_step(st);
        sqlite3_finalize(st);
    }
    int64_t count(const std::string& sql) {
        sqlite3_stmt* st = nullptr;
        int64_t v = -1;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK &&
            sqlite3_step(st) == SQLITE_ROW)
            v = sqlite3_column_int64(st, 0);
        sqlite3_finalize(st);
        return v;
    }
    sqlite3* handle() const { return m_db; }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
    sqlite3* m_db = nullptr;
};

}  // namespace velmor::embed::test
