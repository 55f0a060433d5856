#pragma once
// The stdio side of an MCP tool server: JSON-RPC 2.0, one object per line on standard input and
// one per line on standard output. The helper is two such servers ("velmor-ask", "velmor-door");
// both share the line loop and the method handling here and differ in their tools and in how
// "tools/call" is scheduled. Lines over 1 MiB, lines that are not a JSON object and messages
// without an id (or with id null) get no reply; the loop goes on.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

class McpServer {
public:
    static constexpr std::size_t kMaxLine = 1048576;
    static constexpr std::size_t kReadChunk = 65536;
    static constexpr const char* kDefaultProtocol = "2025-06-18";

    struct Message {
        nlohmann::json id;
        std::string method;
        nlohmann::json params;  // always an object
    };

    // The message a line holds, or nothing when it gets no reply.
    static std::optional<Message> read(std::string_view line);
    // The reply line (with its newline) for a message: "initialize", "ping", "tools/list" and
    // "tools/call" give their results, any other method the error -32601.
    static std::optional<std::string> reply(const Message& message, const std::string& serverName,
                                            const std::function<nlohmann::json()>& tools,
                                            const std::function<nlohmann::json(const nlohmann::json&)>& call);
    static std::string result(const nlohmann::json& id, const nlohmann::json& result);

    // Reads `fd` to its end, handing every line to `onLine`. An overlong line is dropped; what
    // follows it up to its newline comes as a line of its own.
    static void lines(int fd, const std::function<void(std::string_view)>& onLine);
    // Writes one whole reply to standard output; a failed write drops the rest of it.
    static void write(const std::string& bytes);
};

}  // namespace velmor
