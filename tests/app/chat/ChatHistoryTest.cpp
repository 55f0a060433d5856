// The conversations of earlier versions: listing their headers and reading one whole.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "Velmor/chat/VelmorChatHistory.h"
#include "shared/time/WireDate.h"
#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

// The tests write conversations as JSON into a temporary folder and check what VelmorChatHistory
// makes of them. A complete header comes from here and a complete message from goodMessage; a test
// then spoils one member, so a refusal points at that member alone. Listing passes over a file
// whose header does not read and goes on with the others, while reading refuses the whole
// conversation for one bad message. The title carries the first two characters of the id, so the
// order can be checked by titles such as "T 40".
nlohmann::json conversation(const std::string& id, double created, double updated) {
    return {
        {"id", id},           {"sessionId", "s"}, {"title", "T " + id.substr(0, 2)},    {"created", created},
        {"updated", updated}, {"count", 1},       {"messages", nlohmann::json::array()}};
}

nlohmann::json goodMessage() {
    return {{"id", "0D5F3C1A-7B2E-4E8A-9C41-2F6B8D0E1A37"},
            {"role", "user"},
            {"text", "hi"},
            {"images", nlohmann::json::array()},
            {"date", 1.0},
            {"state", "done"},
            {"tools", nlohmann::json::array()}};
}

class History : public ::testing::Test {
protected:
    test::TempFolder dir{"velmor-history"};
    // Writing to a name already used replaces that file.
    void write(const std::string& name, const nlohmann::json& j) {
        std::ofstream(dir.path() + "/" + name) << j.dump();
    }
    std::vector<std::string> titles() {
        std::vector<std::string> out;
        for (const auto& i : VelmorChatHistory::list(dir.path())) out.push_back(i.title);
        return out;
    }
};

TEST_F(History, ListsReadableHeadersLatestFirst) {
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(VelmorChatHistory::list(dir.path() + "/missing").empty());
    const char* ids[] = {"10000000-0000-4000-8000-000000000001", "30000000-0000-4000-8000-000000000003",
                         "20000000-0000-4000-8000-000000000002"};
    // These three share the updated time 50 and must come out as b, c, a, which is neither the
    // order of writing nor that of the file names; the fourth, updated at 60, comes before them.
    write("a.json", conversation(ids[0], 1, 50));
    write("b.json", conversation(ids[1], 3, 50));
    write("c.json", conversation(ids[2], 2, 50));
    write("d.json", conversation("40000000-0000-4000-8000-000000000004", 9, 60));
    // This and the next two headers carry the latest time, 99, so any of them would come first if
    // it were listed. They fail by the ending in capitals, the missing count and the date written
    // as text.
    write("notes.JSON", conversation("50000000-0000-4000-8000-000000000005", 9, 99));
    auto noCount = conversation("60000000-0000-4000-8000-000000000006", 9, 99);
    noCount.erase("count");
    write("e.json", noCount);
    auto stringDate = conversation("70000000-0000-4000-8000-000000000007", 9, 99);
    stringDate["created"] = "2026-01-01T00:00:00Z";
    write("f.json", stringDate);
    std::ofstream(dir.path() + "/g.json") << "{";
    EXPECT_EQ(titles(), (std::vector<std::string>{"T 40", "T 30", "T 20", "T 10"}));

    // The session may be missing without losing the header. Its updated time of 0 puts it last,
    // after the four above.
    auto noSession = conversation("80000000-0000-4000-8000-000000000008", 0, 0);
    noSession.erase("sessionId");
    write("h.json", noSession);
    auto list = VelmorChatHistory::list(dir.path());
    ASSERT_EQ(list.size(), 5u);
    EXPECT_FALSE(list.back().sessionId);
    EXPECT_EQ(list.back().created, wire::fromWireSeconds(0));
}

// The header's members as the earlier versions wrote them, and the ones that were never theirs.
TEST(HistoryHeader, ReadsWhatItReadBefore) {
    struct Case {
        const char* what;
        const char* key;
        nlohmann::json value;
        std::optional<std::string> id;  // the id read; none when the header does not read
    };
    // Each row replaces one member of a good header. An id is read in capitals, 2.0 passes as a
    // whole number where 1.5 does not, and null stands for no session but not for a date.
    const Case cases[] = {
        {"a lower-case id", "id", "0d5f3c1a-7b2e-4e8a-9c41-2f6b8d0e1a37",
         "0D5F3C1A-7B2E-4E8A-9C41-2F6B8D0E1A37"},
        {"an id that is no UUID", "id", "0d5f3c1a", std::nullopt},
        {"a count written with a point", "count", 2.0, "10000000-0000-4000-8000-000000000001"},
        {"a count of 1.5", "count", 1.5, std::nullopt},
        {"a null session", "sessionId", nullptr, "10000000-0000-4000-8000-000000000001"},
        {"a session as a number", "sessionId", 4, std::nullopt},
        {"a null date", "updated", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        auto header = conversation("10000000-0000-4000-8000-000000000001", 1, 2);
        header[c.key] = c.value;
        auto read = VelmorConversationInfo::fromJson(header);
        EXPECT_EQ(read ? std::optional(read->id) : std::nullopt, c.id) << c.what;
    }
}

TEST_F(History, AConversationWithOneBadMessageIsListedButNotRead) {
    const std::string id = "90000000-0000-4000-8000-000000000009";
    auto j = conversation(id, 1, 1);
    auto bad = goodMessage();
    bad.erase("tools");
    // Two objects in braces make a JSON array here, not an object with a key and a value.
    j["messages"] = {goodMessage(), bad};
    // Named after the id, since reading finds the file by it. The listing still counts it, because
    // the bad message is no part of the header.
    write(id + ".json", j);
    EXPECT_EQ(VelmorChatHistory::list(dir.path()).size(), 1u);
    EXPECT_FALSE(VelmorChatHistory::read(dir.path(), id));

    j["messages"] = {goodMessage(), goodMessage()};
    write(id + ".json", j);
    auto read = VelmorChatHistory::read(dir.path(), "90000000-0000-4000-8000-000000000009");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->messages.size(), 2u);
    // Only an id names a file.
    EXPECT_FALSE(VelmorChatHistory::read(dir.path(), "../" + id));
}

}  // namespace
}  // namespace velmor
