#pragma once
// The chat records that cross the helper link, as the thread reads and writes them: the turn it
// hands over, the events the helper pushes, the kept lines it asks for. Decoding happens once,
// here, at the edge; the thread reads fields. Absent optional fields are left out of the JSON.
//
// This is the app's adapter over the shared wire records: every use in the thread goes through
// these names, so the shared records can replace the bodies without touching the thread.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct ChatTurnRecord {
    std::string talk, turn, text;
    std::vector<std::string> images, folders;
    std::string life = "home";
    std::vector<std::string> closed;
    std::string data, engine, skills;
    std::optional<double> dayUSD, monthUSD;
    std::optional<std::string> model;
    std::optional<bool> talkOnly;
    std::optional<std::vector<std::string>> hiddenNeeds;

    bool operator==(const ChatTurnRecord&) const = default;
    nlohmann::json toJson() const;
};

struct ChatStepRecord {
    std::string id, kind, tool, target;
    bool operator==(const ChatStepRecord&) const = default;
    // The program a command line runs: its first word after any NAME=value settings, without
    // its folder.
    static std::string commandName(const std::string& command);
};

struct ChatActRecord {
    std::string kind, text;
    std::optional<std::string> when, replaces, reports;
    bool own = false;
    std::string origin;
    std::optional<bool> typo;
    bool operator==(const ChatActRecord&) const = default;
};

struct ChatEventRecord {
    std::string talk, turn, kind;
    std::optional<std::string> text;
    std::optional<ChatStepRecord> step;
    std::optional<bool> failed;
    std::optional<std::string> line;
    std::optional<bool> follow;
    std::optional<ChatActRecord> act;
    std::optional<std::string> reason;

    bool operator==(const ChatEventRecord&) const = default;
    // Absent when a required field is missing or of another type.
    static std::optional<ChatEventRecord> fromJson(const nlohmann::json& object);
    nlohmann::json toJson() const;
};

struct ChatLineRecord {
    std::string at, who, text;
    std::optional<std::string> session, folder, id, origin;
    bool operator==(const ChatLineRecord&) const = default;
    static std::optional<ChatLineRecord> fromJson(const nlohmann::json& object);
};

// The "lines" of a chat-lines reply; absent when the reply does not decode.
std::optional<std::vector<ChatLineRecord>> chatLinesFrom(const nlohmann::json& reply);

}  // namespace velmor
