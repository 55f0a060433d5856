/*
 * Carries JSON-RPC messages between a pair of streams and the tool functions of a server. lines
 * cuts the input at newlines, read turns a line into a Message, reply answers it and write sends
 * the answer out. The class holds no state, so a caller with several threads has to keep their
 * writes apart itself.
 */
#include "velmor_helper/tools/McpServer.h"

#include <unistd.h>

#include <cerrno>

#include "shared/json/WireJson.h"

namespace velmor {

using nlohmann::json;

std::optional<McpServer::Message> McpServer::read(std::string_view line) {
    if (line.size() > kMaxLine) return std::nullopt;
    auto parsed = wire::parseObject(line);
    if (!parsed) return std::nullopt;
    const json& object = parsed.value();
    if (!object.contains("id") || object["id"].is_null()) return std::nullopt;
    Message message;
    // The id is kept as the JSON value it came as, so a number or a string goes back unchanged.
    message.id = object["id"];
    if (object.contains("method") && object["method"].is_string())
        message.method = object["method"].get<std::string>();
    message.params =
        object.contains("params") && object["params"].is_object() ? object["params"] : json::object();
    return message;
}

std::string McpServer::result(const json& id, const json& result) {
    return wire::encode(json{{"jsonrpc", "2.0"}, {"id", id}, {"result", result}}) + "\n";
}

std::optional<std::string> McpServer::reply(const Message& message, const std::string& serverName,
                                            const std::function<json()>& tools,
                                            const std::function<json(const json&)>& call) {
    try {
        if (message.method == "initialize") {
            // A version the client names is echoed back; the default serves only when none is
            // given as a string.
            json version =
                message.params.contains("protocolVersion") && message.params["protocolVersion"].is_string()
                    ? message.params["protocolVersion"]
                    : json(kDefaultProtocol);
            return result(message.id, {{"protocolVersion", version},
                                       {"capabilities", {{"tools", json::object()}}},
                                       {"serverInfo", {{"name", serverName}, {"version", "1"}}}});
        }
        if (message.method == "ping") return result(message.id, json::object());
        if (message.method == "tools/list") return result(message.id, {{"tools", tools()}});
        if (message.method == "tools/call") return result(message.id, call(message.params));
        return wire::encode(json{{"jsonrpc", "2.0"},
                                 {"id", message.id},
                                 {"error", {{"code", -32601}, {"message", "unknown method"}}}}) +
               "\n";
    } catch (...) {
        // A throw from tools, call or the encoding leaves this message without a reply, and the
        // caller's loop can go on.
        return std::nullopt;
    }
}

void McpServer::lines(int fd, const std::function<void(std::string_view)>& onLine) {
    std::string pending;
    char buffer[kReadChunk];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        pending.append(buffer, static_cast<std::size_t>(n));
        std::size_t start = 0;
        // Hands out each complete line and keeps the tail. With {"a" pending, the chunk :1}\n{"b"
        // gives the line {"a":1} and leaves {"b" for the next read. The view points into pending,
        // so it holds only until onLine returns.
        for (std::size_t at; (at = pending.find('\n', start)) != std::string::npos; start = at + 1)
            onLine(std::string_view(pending).substr(start, at - start));
        pending.erase(0, start);
        if (pending.size() > kMaxLine) pending.clear();
    }
}

void McpServer::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // A pipe may take only part of the bytes; done moves on by what was taken, and an
        // interrupted call is tried again.
        ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 1) return;
        done += static_cast<std::size_t>(n);
    }
}

}  // namespace velmor
