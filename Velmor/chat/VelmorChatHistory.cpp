/*
 * Turns stored JSON files into conversation records and never writes them. Listing and opening
 * both go through readObject(), which bounds size and nesting before a field is looked at. Header
 * and messages are then decoded by separate field tables, so a listing needs only a sound header,
 * while opening a conversation needs its messages to be readable too. Failures come back as empty
 * results, with no reason given.
 */
#include "Velmor/chat/VelmorChatHistory.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "shared/files/PrivateFiles.h"
#include "shared/json/RecordCoding.h"
#include "shared/json/WireJson.h"

namespace velmor {
namespace {

std::optional<nlohmann::json> readObject(const std::string& path) {
    auto bytes = readFileLimited(path, VelmorChatHistory::kMaxFileBytes);
    if (!bytes) return std::nullopt;
    // Deeper than any message nests; a hostile file cannot exhaust the stack.
    auto parsed = wire::parseObject(*bytes, 32);
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

constexpr auto kInfoFields =
    std::tuple{record::field("id", &VelmorConversationInfo::id, UpperUuidCoder{}),
               record::field("sessionId", &VelmorConversationInfo::sessionId),
               record::field("title", &VelmorConversationInfo::title),
               record::field("created", &VelmorConversationInfo::created, StoredDateCoder{}),
               record::field("updated", &VelmorConversationInfo::updated, StoredDateCoder{}),
               record::field("count", &VelmorConversationInfo::count, record::wireWhole)};

constexpr auto kConversationFields = std::tuple{record::field("messages", &VelmorConversation::messages)};

}  // namespace

std::optional<VelmorConversationInfo> VelmorConversationInfo::fromJson(const nlohmann::json& o) {
    return record::read<VelmorConversationInfo>(o, kInfoFields);
}

std::optional<VelmorConversation> VelmorConversation::fromJson(const nlohmann::json& o) {
    auto info = VelmorConversationInfo::fromJson(o);
    if (!info) return std::nullopt;
    // This table fills the messages alone, so the header decoded above has to be moved in
    // afterwards or info would stay at its defaults.
    auto conversation = record::read<VelmorConversation>(o, kConversationFields);
    if (!conversation) return std::nullopt;
    conversation->info = std::move(*info);
    return conversation;
}

namespace VelmorChatHistory {

std::vector<VelmorConversationInfo> list(const std::string& folder) {
    std::vector<VelmorConversationInfo> out;
    std::error_code ec;
    // The error_code forms keep a missing folder from throwing: the loop then never runs, and a
    // failure midway ends it with what was gathered so far.
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".json") continue;
        auto object = readObject(it->path().string());
        if (!object) continue;
        // The id comes from inside the file, while read() looks for a file named after it, so the
        // two have to agree for a listed conversation to open.
        if (auto info = VelmorConversationInfo::fromJson(*object)) out.push_back(std::move(*info));
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
        if (a.updated != b.updated) return a.updated > b.updated;
        return a.created > b.created;
    });
    return out;
}

std::optional<VelmorConversation> read(const std::string& folder, const std::string& id) {
    // Only a real id names a file, so no id can lead out of the folder.
    auto name = upperUuid(id);
    if (!name) return std::nullopt;
    auto object = readObject(folder + "/" + *name + ".json");
    if (!object) return std::nullopt;
    return VelmorConversation::fromJson(*object);
}

}  // namespace VelmorChatHistory
}  // namespace velmor
