#include "velmor_helper/work/WorkJournal.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "shared/json/WireJson.h"
#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;
// The journal's refusals, word for word.
constexpr const char* kDamaged = "the work record is damaged";
constexpr const char* kDuplicate = "that piece of work is already recorded";
constexpr const char* kNotFound = "no such piece of work";
constexpr const char* kWrongState = "that piece of work is not in a state for this";

bool cannotWrite(const Status& status) {
    return status.code() == Status::Code::Io &&
           status.message().rfind("the work record could not be written: journal.jsonl: ", 0) == 0;
}
using State = WorkItem::State;

WorkItem piece(const std::string& id) {
    WorkItem item;
    item.id = id;
    item.project = "/home/me/project";
    item.plan = "/home/me/Velmor Scratch/Background work/" + id;
    item.words = "Tidy the tests";
    return item;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void spit(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::unique_ptr<WorkJournal> openIn(const std::string& folder, WorkJournal::FileCalls calls = {}) {
    auto journal = WorkJournal::open(folder, std::move(calls));
    EXPECT_TRUE(journal) << journal.status().toString();
    return journal ? std::move(journal.value()) : nullptr;
}

// Moves a piece to a state, as the work host does.
WorkJournal::Outcome<void> move(WorkJournal& journal, const std::string& id, State to) {
    return journal.change(id, WorkJournal::States{State::Waiting, State::Starting, State::Working},
                          [&](const std::optional<WorkItem>& current) -> Result<WorkItem> {
                              WorkItem next = *current;
                              next.state = to;
                              next.attempt = 1;
                              return next;
                          });
}

std::string lineFor(std::int64_t seq, const WorkItem& item) {
    nlohmann::json line{{"seq", seq}, {"item", item.toJson()}, {"digest", WorkJournal::digest(seq, item)}};
    return line.dump() + "\n";
}

TEST(WorkJournal, ChangesSurviveReopeningAndAreCompactedThere) {
    test::TempFolder dir;
    const std::string folder = dir.path() + "/work";
    {
        auto journal = openIn(folder);
        ASSERT_TRUE(journal);
        EXPECT_FALSE(fs::exists(journal->file()));  // nothing written before the first change
        ASSERT_TRUE(journal->create(piece("b")));
        ASSERT_TRUE(journal->create(piece("a")));
        ASSERT_TRUE(move(*journal, "a", State::Working));
        ASSERT_TRUE(move(*journal, "a", State::Reported));
        EXPECT_EQ(journal->sequence(), 4);
        EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
        EXPECT_EQ(fs::status(journal->file()).permissions() & fs::perms::all,
                  fs::perms::owner_read | fs::perms::owner_write);
    }
    auto journal = openIn(folder);
    ASSERT_TRUE(journal);
    auto all = journal->all();
    ASSERT_TRUE(all);
    ASSERT_EQ(all->size(), 2u);
    EXPECT_EQ((*all)[0].id, "a");
    EXPECT_EQ((*all)[0].state, State::Reported);
    EXPECT_EQ((*all)[1].state, State::Waiting);
    // The superseded lines are gone; the compacted file replays the same and appends after it.
    EXPECT_EQ(journal->sequence(), 2);
    std::string text = slurp(journal->file());
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
    // Each line is laid out as a sorted-key dump of its three keys would lay it out.
    EXPECT_EQ(text, lineFor(1, (*all)[0]) + lineFor(2, (*all)[1]));
    ASSERT_TRUE(journal->create(piece("c")));
    journal.reset();
    auto again = openIn(folder);
    ASSERT_TRUE(again && again->all());
    EXPECT_EQ(again->all()->size(), 3u);
    EXPECT_EQ(again->sequence(), 3);
}

TEST(WorkJournal, DamageFoundAtOpening) {
    const WorkItem a = piece("a"), b = piece("b");
    std::string sound = lineFor(1, a) + lineFor(2, b);
    std::string upper = WorkJournal::digest(2, b);
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    WorkItem changed = b;
    changed.words = "something else";
    nlohmann::json edited = nlohmann::json::parse(lineFor(2, b));
    edited["item"] = changed.toJson();

    struct Case {
        const char* what;
        std::string text;
        std::size_t rows;  // rows kept from before the damage
        bool damaged;
    } cases[] = {
        {"only line feeds", "\n\n\n", 0, false},
        {"first line numbered 2", lineFor(2, a), 0, true},
        {"a gap", lineFor(1, a) + lineFor(3, b), 1, true},
        {"upper-case digest",
         lineFor(1, a) + nlohmann::json{{"seq", 2}, {"item", b.toJson()}, {"digest", upper}}.dump() + "\n", 1,
         true},
        {"a changed value", lineFor(1, a) + edited.dump() + "\n", 1, true},
        {"no final line feed", sound.substr(0, sound.size() - 1), 2, true},
        {"half a line", sound + lineFor(3, a).substr(0, 40), 2, true},
        {"unknown state",
         lineFor(1, a) +
             [&] {
                 auto line = nlohmann::json::parse(lineFor(2, b));
                 line["item"]["state"] = "lost";
                 return line.dump() + "\n";
             }(),
         1, true},
    };
    for (const auto& c : cases) {
        test::TempFolder dir;
        spit(dir.path() + "/journal.jsonl", c.text);
        auto journal = openIn(dir.path());
        ASSERT_TRUE(journal) << c.what;
        auto table = journal->table();
        EXPECT_EQ(table.damaged, c.damaged) << c.what;
        EXPECT_EQ(table.rows.size(), c.rows) << c.what;
        if (c.damaged) {
            EXPECT_EQ(journal->all().failure().message(), kDamaged) << c.what;
            EXPECT_EQ(journal->create(piece("z")).failure().message(), kDamaged) << c.what;
            EXPECT_EQ(slurp(journal->file()), c.text) << c.what;  // a damaged file is never rewritten
        }
    }
}

TEST(WorkJournal, ReformattedLinesStillReplay) {
    test::TempFolder dir;
    WorkItem a = piece("a");
    // Spaces, another key order, escaped slashes and an extra key keep a line valid.
    std::string line = lineFor(1, a);
    auto json = nlohmann::json::parse(line);
    nlohmann::ordered_json reversed;
    auto item = json["item"];
    for (auto it = item.rbegin(); it != item.rend(); ++it) reversed[it.key()] = *it;
    std::string text = "{ \"digest\" : \"" + json["digest"].get<std::string>() +
                       "\",  \"seq\": 1, \"extra\": 1, " + "\"item\": " + reversed.dump() + " }";
    std::string escaped;
    for (char c : text) escaped += c == '/' ? std::string("\\/") : std::string(1, c);
    spit(dir.path() + "/journal.jsonl", escaped + "\n");
    auto journal = openIn(dir.path());
    ASSERT_TRUE(journal);
    ASSERT_TRUE(journal->get("a"));
    EXPECT_EQ(*journal->get("a").value(), a);
}

TEST(WorkJournal, ChangesKeepTheirRules) {
    test::TempFolder dir;
    auto journal = openIn(dir.path());
    ASSERT_TRUE(journal);
    WorkItem a = piece("a");
    ASSERT_TRUE(journal->create(a));
    ASSERT_TRUE(move(*journal, "a", State::Starting));
    const auto seq = journal->sequence();

    bool called = false;
    auto spy = [&](const std::optional<WorkItem>& current) -> Result<WorkItem> {
        called = true;
        return *current;
    };
    EXPECT_EQ(journal->create(a).failure().message(), kDuplicate);
    EXPECT_EQ(journal->change("nope", WorkJournal::States{State::Waiting}, spy).failure().message(),
              kNotFound);
    EXPECT_EQ(journal->change("a", WorkJournal::States{}, spy).failure().message(), kWrongState);
    EXPECT_FALSE(called);

    struct Case {
        const char* what;
        std::function<void(WorkItem&)> edit;
    } breaches[] = {
        {"another project", [](WorkItem& i) { i.project = "/elsewhere"; }},
        {"a folder from absent", [](WorkItem& i) { i.folder = "/x/copy"; }},
        {"a lower attempt", [](WorkItem& i) { i.attempt = 0; }},
        {"another id", [](WorkItem& i) { i.id = "b"; }},
    };
    for (const auto& c : breaches) {
        auto result = journal->change("a", WorkJournal::States{State::Starting},
                                      [&](const std::optional<WorkItem>& current) -> Result<WorkItem> {
                                          WorkItem next = *current;
                                          c.edit(next);
                                          return next;
                                      });
        EXPECT_EQ(result.failure().message(), kWrongState) << c.what;
    }
    auto body = journal->change("a", WorkJournal::States{State::Starting},
                                [](const std::optional<WorkItem>&) -> Result<WorkItem> {
                                    return Status::denied("the body says no");
                                });
    EXPECT_EQ(body.failure(), Status::denied("the body says no"));
    EXPECT_EQ(journal->sequence(), seq);

    auto setSession = [&](const std::string& session) {
        return journal->change("a", WorkJournal::States{State::Starting},
                               [&](const std::optional<WorkItem>& current) -> Result<WorkItem> {
                                   WorkItem next = *current;
                                   next.session = session;
                                   return next;
                               });
    };
    EXPECT_TRUE(setSession("s-1"));  // learnt once
    EXPECT_EQ(setSession("s-2").failure().message(), kWrongState);
    EXPECT_EQ(journal->get("a").value()->session, "s-1");
    EXPECT_FALSE(journal->table().damaged);
}

TEST(WorkJournal, FailedWritesDamageTheJournalUntilItIsSetAside) {
    struct Case {
        const char* what;
        int failWrite;  // errno for a failed write, 0 for a write of zero bytes, -1 none
        bool failSync;
    } cases[] = {{"ENOSPC", ENOSPC, false}, {"zero bytes", 0, false}, {"fsync", -1, true}};
    for (const auto& c : cases) {
        test::TempFolder dir;
        bool broken = false;
        WorkJournal::FileCalls calls;
        calls.write = [&](int fd, const char* data, std::size_t size) -> ssize_t {
            if (broken && c.failWrite > 0) {
                errno = c.failWrite;
                return -1;
            }
            if (broken && c.failWrite == 0) return 0;
            // Short writes are not failures: one byte at a time.
            return ::write(fd, data, std::min<std::size_t>(size, 7));
        };
        calls.sync = [&](int fd) {
            if (broken && c.failSync) {
                errno = EIO;
                return -1;
            }
            return ::fsync(fd);
        };
        auto journal = openIn(dir.path(), calls);
        ASSERT_TRUE(journal);
        ASSERT_TRUE(journal->create(piece("a"))) << c.what;
        broken = true;
        auto failed = journal->create(piece("b"));
        EXPECT_TRUE(cannotWrite(failed.failure())) << c.what;
        EXPECT_TRUE(journal->table().damaged) << c.what;
        EXPECT_EQ(journal->table().rows.size(), 1u) << c.what;  // the table keeps the state before
        EXPECT_EQ(journal->create(piece("c")).failure().message(), kDamaged) << c.what;
        broken = false;

        auto aside = journal->setAside(1'767'225'600);  // 2026-01-01 00:00 UTC
        ASSERT_TRUE(aside) << c.what;
        const std::string name = fs::path(*aside).filename();
        EXPECT_EQ(name.rfind("journal-damaged-", 0), 0u) << name;
        EXPECT_NE(name.find("-" + std::to_string(::getpid()) + "-"), std::string::npos) << name;
        EXPECT_TRUE(fs::exists(*aside));
        EXPECT_TRUE(journal->all() && journal->all()->empty());
        ASSERT_TRUE(journal->create(piece("fresh")));
        EXPECT_EQ(journal->sequence(), 1);
    }
}

TEST(WorkJournal, SetAsideNeedsDamageAndALinkIsNeverFollowed) {
    test::TempFolder dir;
    auto journal = openIn(dir.path());
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->setAside(0).failure().message(), kWrongState);

    const std::string target = dir.path() + "/elsewhere.jsonl";
    fs::create_symlink(target, journal->file());
    EXPECT_TRUE(cannotWrite(journal->create(piece("a")).failure()));
    EXPECT_FALSE(journal->table().damaged);
    EXPECT_FALSE(fs::exists(target));
}

// A writer killed at any moment loses at most the line it was writing: the next opening replays
// every complete line before it.
TEST(WorkJournal, AKilledWriterLeavesEveryCompleteLine) {
    for (int round = 0; round < 6; ++round) {
        test::TempFolder dir;
        const std::string folder = dir.path() + "/work";
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            auto journal = WorkJournal::open(folder);
            if (!journal) ::_exit(2);
            for (int i = 0;; ++i) {
                WorkItem item = piece("p" + std::to_string(i % 50));
                item.words = std::string(4000 + i % 3000, 'w');
                if (i < 50) {
                    (void)journal.value()->create(item);
                } else {
                    (void)journal.value()->change(
                        item.id, WorkJournal::States{State::Waiting, State::Working},
                        [&](const std::optional<WorkItem>& current) -> Result<WorkItem> {
                            WorkItem next = *current;
                            next.words = item.words;
                            next.state = i % 2 ? State::Working : State::Waiting;
                            return next;
                        });
                }
            }
        }
        // Real time: each round kills the writer at a later moment of its writes, which is the point.
        ::usleep(30'000 + round * 17'000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);

        std::string text = slurp(folder + "/journal.jsonl");
        std::size_t complete = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
        std::map<std::string, std::string> expected;
        std::size_t at = 0;
        for (std::size_t n = 0; n < complete; ++n) {
            std::size_t end = text.find('\n', at);
            auto line = nlohmann::json::parse(text.substr(at, end - at));
            expected[line["item"]["id"]] = line["item"].dump();
            at = end + 1;
        }
        auto journal = openIn(folder);
        ASSERT_TRUE(journal);
        auto table = journal->table();
        EXPECT_EQ(table.damaged, !text.empty() && text.back() != '\n');
        ASSERT_EQ(table.rows.size(), expected.size());
        for (const auto& item : table.rows) EXPECT_EQ(item.toJson().dump(), expected[item.id]);
    }
}

}  // namespace
}  // namespace velmor

namespace velmor {
namespace {

// Lines longer than a read block, and lines split across blocks, replay the same as short ones.
TEST(WorkJournal, LongJournalsReplayAcrossReadBlocks) {
    std::string text;
    for (int i = 1; i <= 150; ++i) {
        WorkItem item = piece("p" + std::to_string(i));
        item.words = std::string(i == 75 ? 1500000 : 20000 + i, 'w');
        text += lineFor(i, item);
    }
    for (bool torn : {false, true}) {
        test::TempFolder dir;
        spit(dir.path() + "/journal.jsonl", torn ? text + lineFor(151, piece("late")).substr(0, 60) : text);
        auto journal = openIn(dir.path());
        ASSERT_TRUE(journal);
        auto table = journal->table();
        EXPECT_EQ(table.damaged, torn);
        EXPECT_EQ(table.rows.size(), 150u);
        const auto rows = table.rows;
        auto long75 = std::find_if(rows.begin(), rows.end(), [](const WorkItem& r) { return r.id == "p75"; });
        ASSERT_NE(long75, rows.end());
        EXPECT_EQ(long75->words.value_or("").size(), 1500000u);
    }
}

}  // namespace
}  // namespace velmor
