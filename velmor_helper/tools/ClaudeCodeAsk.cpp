/*
 * Turns one line from Claude Code into a permission question, and the answer into one reply line.
 * handle reads the line and lets McpServer::reply choose the method; a tool call goes to call,
 * which has request build a guard request, hands that to the approve function and wraps what
 * decision makes of the answer. The answer starts out as a denial, so only a reply from approve
 * can allow. The rest builds this server's entry in an MCP configuration; the door server shares
 * withServer for its own entry.
 */
#include "velmor_helper/tools/ClaudeCodeAsk.h"

#include "shared/json/WireJson.h"
#include "velmor_helper/guardhook/ClaudeCodeGuard.h"
#include "velmor_helper/tools/McpServer.h"

namespace velmor {

using nlohmann::json;

json ClaudeCodeAsk::tools() {
    return json::array({{{"name", "approve"},
                         {"description", "Velmor's question to the person. Not for direct use."},
                         {"inputSchema",
                          {{"type", "object"},
                           {"properties",
                            {{"tool_name", {{"type", "string"}}},
                             {"input", {{"type", "object"}}},
                             {"tool_use_id", {{"type", "string"}}}}}}}}});
}

std::optional<GuardRequest> ClaudeCodeAsk::request(const json& arguments) {
    if (!arguments.is_object() || !arguments.contains("tool_name") || !arguments["tool_name"].is_string())
        return std::nullopt;
    // The call is dressed as a PreToolUse event so that ClaudeCodeGuard::parse can read it. An
    // input that is missing or not an object becomes {}: tool_name "Bash" with input "ls" gives
    // tool_input {}.
    json hook = {
        {"hook_event_name", "PreToolUse"},
        {"tool_name", arguments["tool_name"]},
        {"tool_input",
         arguments.contains("input") && arguments["input"].is_object() ? arguments["input"] : json::object()},
        {"cwd", "/"}};
    if (arguments.contains("tool_use_id") && arguments["tool_use_id"].is_string())
        hook["tool_use_id"] = arguments["tool_use_id"];
    auto parsed = ClaudeCodeGuard::parse(wire::encode(hook));
    // A parse can succeed and still hold no request; in both cases call keeps its kUnreadable
    // denial.
    if (!parsed || !parsed->request) return std::nullopt;
    return parsed->request;
}

std::string ClaudeCodeAsk::decision(const ApproveReply& reply, const std::optional<json>& input) {
    try {
        // An allowed call carries its input back as updatedInput, or {} when the call had none.
        if (reply.allow)
            return wire::encode(
                json{{"behavior", "allow"}, {"updatedInput", input.value_or(json::object())}});
        return wire::encode(json{{"behavior", "deny"}, {"message", reply.message}});
    } catch (...) {
        // This denial is a finished JSON text, so nothing more has to be built after a throw.
        return kCannotAnswer;
    }
}

json ClaudeCodeAsk::call(const json& params, const Approve& approve) {
    std::string name =
        params.contains("name") && params["name"].is_string() ? params["name"].get<std::string>() : "";
    json arguments = params.contains("arguments") && params["arguments"].is_object() ? params["arguments"]
                                                                                     : json::object();
    std::optional<json> input;
    if (arguments.contains("input")) input = arguments["input"];
    ApproveReply answer{false, kUnreadable};
    if (name == "approve") {
        if (auto guardRequest = request(arguments)) answer = approve(*guardRequest);
    }
    // The decision is JSON text inside a JSON string, so the receiver has to decode it a second
    // time.
    return {{"content", json::array({{{"type", "text"}, {"text", decision(answer, input)}}})}};
}

std::optional<std::string> ClaudeCodeAsk::handle(std::string_view line, const Approve& approve) {
    auto message = McpServer::read(line);
    if (!message) return std::nullopt;
    return McpServer::reply(*message, kServer, tools,
                            [&](const json& params) { return call(params, approve); });
}

json ClaudeCodeAsk::entry(const std::string& program, const std::string& plugin, const std::string& sha) {
    return {
        {"type", "stdio"}, {"command", program}, {"args", {"ask", "--plugin", plugin, "--local-sha", sha}}};
}

std::string ClaudeCodeAsk::withServer(const std::optional<std::string>& base, const std::string& name,
                                      const json& entry) {
    try {
        json config = json::object();
        if (base) {
            auto parsed = wire::parse(*base);
            if (parsed && parsed->is_object()) config = parsed.value();
        }
        // Servers already in the base stay, and one with the same name is replaced. A base of
        // {"mcpServers":{"x":{}}} with the name "velmor-ask" ends with both x and velmor-ask; a
        // missing or unreadable base ends with velmor-ask alone.
        json servers = config.contains("mcpServers") && config["mcpServers"].is_object()
                           ? config["mcpServers"]
                           : json::object();
        servers[name] = entry;
        config["mcpServers"] = servers;
        return wire::encode(config);
    } catch (...) {
        return "{}";
    }
}

std::string ClaudeCodeAsk::mcpFile(const std::optional<std::string>& base, const std::string& program,
                                   const std::string& plugin, const std::string& sha) {
    return withServer(base, kServer, entry(program, plugin, sha));
}

}  // namespace velmor
