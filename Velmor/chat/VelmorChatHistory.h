#pragma once
// The conversations of earlier versions: one JSON file each in the "velmor-chats" folder of the
// application's own folder, read only. Listing reads each file's header and never fails; the whole
// file is read only for a conversation that is shown. Any thread.

#include <chrono>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/chat/VelmorChatMessage.h"

namespace velmor {

struct VelmorConversationInfo {
    std::string id;  // an upper-case UUID
    std::optional<std::string> sessionId;
    std::string title;
    std::chrono::system_clock::time_point created{}, updated{};
    std::int64_t count = 0;
    bool operator==(const VelmorConversationInfo&) const = default;

    // Absent when a required key is missing, null or of the wrong type; "messages" is not read.
    static std::optional<VelmorConversationInfo> fromJson(const nlohmann::json& object);
};

struct VelmorConversation {
    VelmorConversationInfo info;
    std::vector<VelmorChatMessage> messages;
    bool operator==(const VelmorConversation&) const = default;

    // Absent when the header or any one message cannot be read.
    static std::optional<VelmorConversation> fromJson(const nlohmann::json& object);
};

namespace VelmorChatHistory {

// Larger files are not conversations this program wrote; they are skipped unread.
constexpr std::size_t kMaxFileBytes = 64u << 20;

// The readable headers of the folder's ".json" files, latest `updated` first, then latest
// `created`; ties keep the folder's order. A missing or unreadable folder gives nothing.
std::vector<VelmorConversationInfo> list(const std::string& folder);
// The conversation in the file named by its id; absent when missing or unreadable.
std::optional<VelmorConversation> read(const std::string& folder, const std::string& id);

}  // namespace VelmorChatHistory
}  // namespace velmor
