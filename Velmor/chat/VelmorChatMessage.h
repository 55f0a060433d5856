#pragma once
// One message of the chat page: what the live turn builds while a reply streams and what a legacy
// conversation file holds. A plain value, equal field by field.

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmor/chat/VelmorChatStep.h"

namespace velmor {

// An id as the chat's records keep it: an upper-case UUID, read from any case; absent for anything
// that is not 36 characters of one.
std::optional<std::string> upperUuid(const std::string& text);
// The record coder's form of such an id, for every chat record that holds one.
struct UpperUuidCoder {
    bool write(nlohmann::json& out, const std::string& id) const;
    bool read(const nlohmann::json& in, std::string& out) const;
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
    std::vector<std::string> tools;  // the older form of the steps: one line per tool use, name first
    std::optional<std::string> note;
    std::optional<std::vector<VelmorChatStep>> steps;
    std::optional<std::string> thinking;

    bool operator==(const VelmorChatMessage&) const = default;

    // Its steps, or steps made from the older tool lines.
    std::vector<VelmorChatStep> trail() const;

    static VelmorChatMessage make(Role role, std::string text, std::vector<std::string> images, State state,
                                  std::chrono::system_clock::time_point now);

    static const char* roleText(Role role);
    static std::optional<Role> roleFromText(std::string_view text);
    static const char* stateText(State state);
    static std::optional<State> stateFromText(std::string_view text);

    // Keys in field order; the optional ones only when present.
    nlohmann::ordered_json toJson() const;
    // Absent when a required key is missing or null, a value has the wrong type, or a step does
    // not decode; unknown keys are ignored.
    static std::optional<VelmorChatMessage> fromJson(const nlohmann::json& object);
};

}  // namespace velmor
