#pragma once
// One message of the chat page and the tool steps of a reply: what the live turn builds while a
// reply streams and what a legacy conversation file holds. Plain values, equal field by field.

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

enum class VelmorToolKind { Read, Edit, Run, Search, Web, Skill, Other };

// The kind of a Claude Code tool by its name.
VelmorToolKind toolKindOf(std::string_view toolName);
// The kind of a helper's step kind ("read", "write", "command", "web", "search", "door",
// "server", "agent", "other"): the one mapping between the two vocabularies.
VelmorToolKind toolKindOfStep(std::string_view stepKind);

struct VelmorChatStep {
    std::string id, tool;
    VelmorToolKind kind = VelmorToolKind::Other;
    std::string text, detail;
    std::optional<std::string> skill;
    std::chrono::system_clock::time_point started{};
    std::optional<std::chrono::system_clock::time_point> ended;
    bool failed = false;
    bool operator==(const VelmorChatStep&) const = default;
};

struct VelmorChatMessage {
    enum class Role { User, Velmor };
    enum class State { Streaming, Done, Stopped, Failed };

    std::string id;  // an upper-case UUID
    Role role = Role::User;
    std::string text;
    std::vector<std::string> images;
    std::chrono::system_clock::time_point date{};
    State state = State::Done;
    std::optional<std::int64_t> durationMs;
    std::vector<std::string> tools;
    std::optional<std::string> note;
    std::optional<std::vector<VelmorChatStep>> steps;
    std::optional<std::string> thinking;

    bool operator==(const VelmorChatMessage&) const = default;

    // Its steps, or steps made from the older tool names.
    std::vector<VelmorChatStep> trail() const;

    static VelmorChatMessage make(Role role, std::string text, std::vector<std::string> images, State state,
                                  std::chrono::system_clock::time_point now);
    // A message of a legacy conversation file; absent when it does not decode.
    static std::optional<VelmorChatMessage> fromJson(const nlohmann::json& object);
};

}  // namespace velmor
