// The store as the engine and the tool share it: opening, the index command and the exact search.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "embed/DB.h"
#include "tests/embed/EmbedFixture.h"

namespace velmor::embed::test {
namespace {

const char* kWords[] = {"the", "cat", "dog", "fish", "bird", "red", "blue", "a", "b", "x"};

// The first two words come from the digits of i, units first, and the third follows from the units
// digit too: 5 gives "red the b", since (5 * 7 + 3) % 10 is 8. Sentences differ from 0 to 99 and
// repeat from 100 on.
std::string sentence(int i) {
    return std::string(kWords[i % 10]) + " " + kWords[(i / 10) % 10] + " " + kWords[(i * 7 + 3) % 10];
}

class StoreTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_model = new ModelFolder(); }
    static void TearDownTestSuite() {
        delete s_model;
        s_model = nullptr;
    }
    std::vector<std::string> env() const { return toolEnv(s_model->path(), m_tmp / "cache"); }
    std::string db() const { return m_tmp / "memory.sqlite"; }
    // Ids, hashes and titles all follow from the loop index, so a second call on the same store
    // needs a starting index past those already used. The hash is a label made up here, not
    // computed from the text.
    void fill(Store& s, int n, int from = 0) {
        s.exec("begin");
        for (int i = from; i < from + n; ++i)
            s.addSection(i, "h" + std::to_string(i), "t" + std::to_string(i), sentence(i));
        s.exec("commit");
    }
    // ASSERT cannot be used in a function that returns a value, so EXPECT records a failed run and
    // parsing goes on; output that is not JSON then gives a discarded value.
    nlohmann::json index() {
        auto r = runEmbed({"index", "--db", db(), "--fast"}, env());
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::json::parse(r.out, nullptr, false);
    }
    nlohmann::json search(const std::vector<std::string>& words) {
        std::vector<std::string> args = {"search", "--db", db()};
        args.insert(args.end(), words.begin(), words.end());
        auto r = runEmbed(args, env());
        EXPECT_EQ(r.status, 0) << r.err;
        return nlohmann::json::parse(r.out, nullptr, false);
    }
    static ModelFolder* s_model;
    TempFolder m_tmp;
};
ModelFolder* StoreTest::s_model = nullptr;

TEST_F(StoreTest, OpeningRefusesLinksAndCompanionsThatAreNotPlainFiles) {
    { Store real(m_tmp / "real.sqlite"); }
    ASSERT_EQ(::symlink((m_tmp / "real.sqlite").c_str(), (m_tmp / "link.sqlite").c_str()), 0);
    ::mkdir((m_tmp / "j.sqlite-journal").c_str(), 0700);
    { Store j(m_tmp / "j.sqlite"); }
    ASSERT_EQ(::symlink(m_tmp.path().c_str(), (m_tmp / "folderlink").c_str()), 0);
    const std::string realTmp = realPath(m_tmp.path());
    // The folder part of a path is resolved before the check, so both link cases name the link
    // under the real folder, while the last component is not followed. The missing store is named
    // as it was given.
    const std::pair<std::string, std::string> cases[] = {
        {m_tmp / "link.sqlite", "not a plain file: " + realTmp + "/link.sqlite"},
        {m_tmp / "folderlink/link.sqlite", "not a plain file: " + realTmp + "/link.sqlite"},
        {m_tmp / "j.sqlite", "not a plain file: " + realTmp + "/j.sqlite-journal"},
        {m_tmp / "missing.sqlite", "cannot open " + m_tmp / "missing.sqlite"},
    };
    for (const auto& [path, message] : cases) {
        auto r = runEmbed({"search", "--db", path, "the", "cat"}, env());
        EXPECT_EQ(r.status, 2) << path;
        EXPECT_EQ(r.err, "velmor-embed: " + message + "\n");
    }
    EXPECT_FALSE(std::filesystem::exists(m_tmp / "missing.sqlite"));
    // A link in the folder part is followed.
    auto through = runEmbed({"search", "--db", m_tmp / "folderlink/real.sqlite", "the"}, env());
    EXPECT_EQ(through.status, 0) << through.err;
}

TEST_F(StoreTest, IndexEmbedsWhatIsMissingOnceAndSearchFindsIt) {
    Store s(db());
    fill(s, 60);
    s.addSection(100, "h5", "t5", sentence(5));  // a second section sharing a text
    auto first = index();
    // There are 61 sections but 60 hashes, as 5 and 100 share h5, and embedding goes by hash. A
    // search compares per section, so it counts 61 below.
    EXPECT_EQ(first["embedded"], 60);
    EXPECT_EQ(first["index"], "exact");
    EXPECT_EQ(s.count("select count(*) from vectors"), 60);
    EXPECT_EQ(s.count("select count(*) from vkeys"), 60);

    // Nothing left to embed: the model is never loaded, so an empty model folder does not matter.
    TempFolder empty;
    auto again = runEmbed({"index", "--db", db()}, toolEnv(empty.path(), m_tmp / "cache"));
    EXPECT_EQ(again.status, 0) << again.err;
    auto j = nlohmann::json::parse(again.out);
    EXPECT_EQ(j["embedded"], 0);
    // The raw text is checked because parsing would lose the number of decimals: 0.00 and 0.0 both
    // read back as zero.
    EXPECT_NE(again.out.find("\"load_seconds\": 0.00, \"per_second\": 0.0,"), std::string::npos) << again.out;

    // The section's own text is its best match; the shared text gives both ids, lower first.
    auto a = search({"-k", "2", "t5\n" + sentence(5)});
    EXPECT_EQ(a["search"], "exact");
    EXPECT_EQ(a["compared"], 61);
    ASSERT_EQ(a["results"].size(), 2u);
    EXPECT_EQ(a["results"][0][0], 5);
    EXPECT_EQ(a["results"][1][0], 100);
    EXPECT_EQ(a["results"][0][1], a["results"][1][1]);

    // A trailing -k is a word of the question, and the default 50 results apply.
    auto b = search({"the", "cat", "-k"});
    EXPECT_EQ(b["results"].size(), 50u);
    // k larger than the store answers every section once.
    auto c = search({"-k", "1000", "dog"});
    EXPECT_EQ(c["results"].size(), 61u);
}

TEST_F(StoreTest, SearchSkipsBlobsOfTheWrongLengthAndStoresNeverIndexed) {
    Store s(db());
    fill(s, 6);
    s.exec("create table if not exists vectors(hash text primary key, v blob)");
    // 387 and 389 bytes lie one either side of 388, so a check with only a lower or only an upper
    // bound would let one of them through. The table is made by hand, as no index run has come
    // before.
    s.exec("insert into vectors(hash, v) values ('h0', zeroblob(387)), ('h1', NULL), ('h2', zeroblob(389))");
    auto before = search({"the"});
    EXPECT_EQ(before["search"], "exact");
    EXPECT_EQ(before["compared"], 0);
    EXPECT_EQ(before["results"].size(), 0u);
    auto r = runEmbed({"search", "--db", db(), "nothing"}, env());
    EXPECT_NE(r.out.find("{\"results\": [], \"search\": \"exact\", \"compared\": 0,"), std::string::npos)
        << r.out;

    auto j = index();  // the three bad rows already exist, so only h3 .. h5 are embedded
    EXPECT_EQ(j["embedded"], 3);
    auto after = search({"-k", "10", "the"});
    EXPECT_EQ(after["compared"], 3);
    // Index goes by the presence of a row for the hash, not by its content, so the bad rows of h0
    // to h2 stay and their sections remain out of the search even after a successful run.
    for (const auto& hit : after["results"]) EXPECT_GE(hit[0].get<int>(), 3);
}

// Two of the four vectors lose their section, and the cases settle when they may go: swept_at must
// be present and left must not be 1. An absent left counts as 0, whereas a missing meta table or
// swept_at keeps all four.
TEST_F(StoreTest, VectorsOfGoneSectionsGoOnlyWhenTheEngineSaysItSwept) {
    struct Case {
        const char* name;
        const char* meta;  // nullptr: no meta table
        int vectorsLeft;
    };
    const Case cases[] = {
        {"no meta table", nullptr, 4},
        {"no swept_at", "insert into meta values ('left', '0')", 4},
        {"left 1", "insert into meta values ('left', '1'), ('swept_at', 'now')", 4},
        {"left 0", "insert into meta values ('left', '0'), ('swept_at', 'now')", 2},
        {"left absent", "insert into meta values ('swept_at', 'now')", 2},
    };
    for (const auto& c : cases) {
        TempFolder dir;
        const std::string path = dir / "m.sqlite";
        Store s(path);
        s.exec("begin");
        for (int i = 0; i < 4; ++i) s.addSection(i, "h" + std::to_string(i), "", sentence(i));
        s.exec("commit");
        auto r = runEmbed({"index", "--db", path, "--fast"}, env());
        ASSERT_EQ(r.status, 0) << r.err;
        s.exec("delete from sections where id < 2");
        if (c.meta) {
            s.exec("create table meta(key text primary key, value text)");
            s.exec(c.meta);
        }
        r = runEmbed({"index", "--db", path, "--fast"}, env());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(s.count("select count(*) from vectors"), c.vectorsLeft) << c.name;
    }
}

TEST_F(StoreTest, AFailedInsertEndsTheRunAndIsNotCounted) {
    Store s(db());
    fill(s, 10);
    ASSERT_EQ(runEmbed({"index", "--db", db()}, env()).status, 0);
    fill(s, 5, 10);
    // The trigger makes each insert on vectors fail with a chosen message, so an SQLite error can
    // be provoked without a full disk. The message must reach stderr, and stdout must stay empty
    // rather than report a count.
    s.exec("create trigger refuse before insert on vectors begin select raise(abort, 'disk is full'); end");
    auto r = runEmbed({"index", "--db", db(), "--fast"}, env());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "velmor-embed: sqlite: disk is full\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(s.count("select count(*) from vectors"), 10);
    s.exec("drop trigger refuse");
    auto j = nlohmann::json::parse(runEmbed({"index", "--db", db()}, env()).out);
    EXPECT_EQ(j["embedded"], 5);
}

TEST_F(StoreTest, AnIndexRunWhileAnotherHoldsTheLockIsSkipped) {
    Store s(db());
    fill(s, 3);
    // The name must match the one the tool derives from the resolved store path, or the two would
    // lock different files. flock belongs to the open file, so this descriptor blocks the one the
    // tool opens.
    const std::string lockPath = realPath(db()) + "-embed.lock";
    int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    auto r = runEmbed({"index", "--db", db()}, env());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "{\"skipped\": \"another index run holds the lock\"}\n");
    // count gives -1 for a query that cannot run, which tells a missing table from an empty one,
    // where it would be 0.
    EXPECT_EQ(s.count("select count(*) from vectors"), -1);  // not even the table was made
    ::close(fd);
    EXPECT_EQ(nlohmann::json::parse(runEmbed({"index", "--db", db()}, env()).out)["embedded"], 3);
}

TEST_F(StoreTest, IndexMakesTheTriggerCurrentAndLeavesACurrentOneAlone) {
    Store s(db());
    fill(s, 2);
    s.exec("create table vectors(hash text primary key, v blob)");
    s.exec("create table vkeys(key integer primary key autoincrement, hash text not null unique)");
    // A trigger is planted under the tool's own name for it, so creating one only when absent
    // would leave this text in place; the SQL read back below must be the tool's.
    s.exec(
        "CREATE TRIGGER vectors_key AFTER insert on vectors begin insert into vkeys(hash) select new.hash; "
        "end");
    ASSERT_EQ(runEmbed({"index", "--db", db()}, env()).status, 0);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(s.handle(), "select sql from sqlite_master where name = 'vectors_key'", -1, &st,
                       nullptr);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), kVectorsKeyTrigger);
    sqlite3_finalize(st);
    // SQLite raises schema_version with each schema change, so dropping the trigger and making it
    // again would show here even though its text came out equal.
    const int64_t version = s.count("pragma schema_version");
    ASSERT_EQ(runEmbed({"index", "--db", db()}, env()).status, 0);
    EXPECT_EQ(s.count("pragma schema_version"), version);
}

TEST_F(StoreTest, ServeAnswersEachQuestionAndIgnoresBlankLines) {
    Store s(db());
    fill(s, 20);
    ASSERT_EQ(runEmbed({"index", "--db", db()}, env()).status, 0);
    // Of the five lines three are blank: an empty one, one of spaces and a tab, and one holding
    // only U+2003, an em space. Each answer takes one line, so two line breaks mean two answers.
    auto r =
        runEmbed({"serve", "--db", db(), "-k", "3"}, env(), "the cat\r\n\n   \t\n\xe2\x80\x83\nred fish\n");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
    auto first = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(first["results"].size(), 3u);
    EXPECT_EQ(first["compared"], 20);
    // A missing store stops serve at its first question.
    auto gone = runEmbed({"serve", "--db", m_tmp / "none.sqlite"}, env(), "\n\nthe cat\n");
    EXPECT_EQ(gone.status, 2);
    EXPECT_EQ(gone.err, "velmor-embed: cannot open " + m_tmp / "none.sqlite" + "\n");
}

}  // namespace
}  // namespace velmor::embed::test
