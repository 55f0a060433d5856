/*
 * Drives McpServer at three levels: single JSON-RPC lines parsed by read() and answered by
 * reply(), lines that must get no answer, and raw bytes split by lines() from a real pipe. The
 * answer() helper joins read() and reply() with an empty tool list and a call handler that echoes
 * its params, so the tests compare parsed JSON instead of text. The pipe test leaves replies aside
 * and looks at which lines come out of the stream.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "velmor_helper/tools/McpServer.h"

namespace velmor {
namespace {

using nlohmann::json;

// Gives nullopt both when read() rejects the line and when reply() has nothing to say, so a caller
// can't tell the two apart. A reply must end in a newline, since that is what separates messages
// on the stream.
std::optional<json> answer(const std::string& line) {
    auto message = McpServer::read(line);
    if (!message) return std::nullopt;
    auto reply = McpServer::reply(
        *message, "velmor-test", [] { return json::array(); },
        [](const json& params) {
            return json{{"echo", params}};
        });
    if (!reply) return std::nullopt;
    EXPECT_EQ(reply->back(), '\n');
    return json::parse(*reply);
}

TEST(McpServer, AnswersTheFourMethodsAndRefusesTheRest) {
    auto init =
        answer(R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":"2024-11-05"}})");
    ASSERT_TRUE(init);
    EXPECT_EQ((*init)["id"], 0);
    EXPECT_EQ((*init)["result"]["protocolVersion"], "2024-11-05");
    EXPECT_EQ((*init)["result"]["capabilities"], (json{{"tools", json::object()}}));
    EXPECT_EQ((*init)["result"]["serverInfo"], (json{{"name", "velmor-test"}, {"version", "1"}}));
    // A missing version and one that is a number instead of text both fall back to the default.
    for (const char* line : {R"({"id":1,"method":"initialize"})",
                             R"({"id":1,"method":"initialize","params":{"protocolVersion":3}})"})
        EXPECT_EQ((*answer(line))["result"]["protocolVersion"], McpServer::kDefaultProtocol);

    auto ping = answer(R"({"id":"x","method":"ping"})");
    EXPECT_EQ((*ping)["id"], "x");
    EXPECT_EQ((*ping)["result"], json::object());
    EXPECT_EQ((*answer(R"({"id":2,"method":"tools/list"})"))["result"], (json{{"tools", json::array()}}));
    EXPECT_EQ(
        (*answer(R"({"id":3,"method":"tools/call","params":{"name":"a/b"}})"))["result"]["echo"]["name"],
        "a/b");
    for (const char* line :
         {R"({"id":4,"method":"resources/list"})", R"({"id":4})", R"({"id":4,"method":7})"}) {
        auto refused = answer(line);
        ASSERT_TRUE(refused) << line;
        EXPECT_EQ((*refused)["error"], (json{{"code", -32601}, {"message", "unknown method"}})) << line;
    }
}

TEST(McpServer, LeavesNotificationsAndUnreadableLinesUnanswered) {
    for (const char* line : {"", "[]", "not json", "3", R"({"method":"ping"})",
                             R"({"id":null,"method":"ping"})", R"({"method":"notifications/initialized"})"})
        EXPECT_FALSE(answer(line)) << line;
    // The filler leaves two bytes for the closing quote and brace, so the line is exactly kMaxLine
    // long and still answered. Cutting those two and adding three makes it one byte too long.
    std::string head = R"({"id":9,"method":"ping","pad":")";
    std::string exact = head + std::string(McpServer::kMaxLine - head.size() - 2, 'a') + "\"}";
    ASSERT_EQ(exact.size(), McpServer::kMaxLine);
    EXPECT_TRUE(answer(exact));
    EXPECT_FALSE(answer(exact.substr(0, exact.size() - 2) + "a\"}"));
}

TEST(McpServer, SplitsInputIntoLinesAndNeverAnswersOverlongOnes) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::vector<std::string> seen;
    // The reader must be running before the writes start: a pipe holds a limited amount, and a
    // write of this size could block forever with nobody reading. Closing the write end is what
    // lets lines() finish.
    std::thread reader(
        [&] { McpServer::lines(fds[0], [&](std::string_view line) { seen.emplace_back(line); }); });
    std::string overlong(McpServer::kMaxLine + 10, 'x');
    std::string input = "one\ntwo\n" + overlong + "tail\nlast-without-end";
    std::size_t done = 0;
    while (done < input.size())
        done += static_cast<std::size_t>(::write(fds[1], input.data() + done, input.size() - done));
    ::close(fds[1]);
    // The vector has no lock, so it may be looked at only after the join.
    reader.join();
    ::close(fds[0]);
    ASSERT_GE(seen.size(), 3u);
    EXPECT_EQ(seen[0], "one");
    EXPECT_EQ(seen[1], "two");
    // However the reads fall, the overlong line gets no answer and the partial last line never comes.
    for (const auto& line : seen) {
        if (line.size() > McpServer::kMaxLine) {
            EXPECT_FALSE(McpServer::read(line));
        }
        EXPECT_NE(line, "last-without-end");
    }
}

}  // namespace
}  // namespace velmor
