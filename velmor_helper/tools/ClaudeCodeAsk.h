#pragma once
// The ask tool server "velmor-ask": Claude Code's permission-prompt tool for the acting sessions
// the helper hosts. Whenever Claude Code would ask in a terminal it calls the tool "approve"; the
// call becomes a guard request, goes to the running helper as the shim verb "approve" (the person
// answers a card there), and comes back as Claude Code's permission decision. Every failure on
// the way denies. Pure functions apart from the approve function handed in; any thread.

#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shared/guard/ApproveReply.h"
#include "shared/guard/GuardRequest.h"

namespace velmor {

class ClaudeCodeAsk {
public:
    static constexpr const char* kServer = "velmor-ask";
    static constexpr const char* kUnreadable = "Velmor could not read that question. Nothing was done.";
    static constexpr const char* kCannotAnswer =
        R"({"behavior":"deny","message":"Velmor could not answer."})";

    using Approve = std::function<ApproveReply(const GuardRequest&)>;

    // The reply line for one input line, or nothing.
    static std::optional<std::string> handle(std::string_view line, const Approve& approve);
    static nlohmann::json tools();
    // The "tools/call" result for a call's params.
    static nlohmann::json call(const nlohmann::json& params, const Approve& approve);

    static std::optional<GuardRequest> request(const nlohmann::json& arguments);
    static std::string decision(const ApproveReply& reply, const std::optional<nlohmann::json>& input);
    static nlohmann::json entry(const std::string& program, const std::string& plugin,
                                const std::string& sha);
    static std::string mcpFile(const std::optional<std::string>& base, const std::string& program,
                               const std::string& plugin, const std::string& sha);
    // The base configuration with one server set, every other member kept.
    static std::string withServer(const std::optional<std::string>& base, const std::string& name,
                                  const nlohmann::json& entry);
};

}  // namespace velmor
