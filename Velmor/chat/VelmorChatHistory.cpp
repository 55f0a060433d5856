#include "Velmor/chat/VelmorChatHistory.h"

#include <QUuid>
#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "shared/files/PrivateFiles.h"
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

std::optional<std::string> uuidText(const std::string& text) {
    const QUuid uuid(QString::fromStdString(text));
    if (text.size() != 36 || uuid.isNull()) return std::nullopt;
    return uuid.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

}  // namespace

std::optional<VelmorConversationInfo> VelmorConversationInfo::fromJson(const nlohmann::json& o) {
    if (!o.is_object()) return std::nullopt;
    auto id = wire::getString(o, "id");
    auto session = wire::optString(o, "sessionId");
    auto title = wire::getString(o, "title");
    auto count = wire::getInt(o, "count");
    auto created = o.find("created");
    auto updated = o.find("updated");
    if (!id || !session || !title || !count || created == o.end() || updated == o.end()) return std::nullopt;
    auto uuid = uuidText(*id);
    auto c = wireDate(*created);
    auto u = wireDate(*updated);
    if (!uuid || !c || !u) return std::nullopt;
    return VelmorConversationInfo{*uuid, *session, *title, *c, *u, *count};
}

std::optional<VelmorConversation> VelmorConversation::fromJson(const nlohmann::json& o) {
    auto info = VelmorConversationInfo::fromJson(o);
    if (!info) return std::nullopt;
    auto list = o.find("messages");
    if (list == o.end() || !list->is_array()) return std::nullopt;
    VelmorConversation conversation{std::move(*info), {}};
    conversation.messages.reserve(list->size());
    for (const auto& m : *list) {
        auto message = VelmorChatMessage::fromJson(m);
        if (!message) return std::nullopt;
        conversation.messages.push_back(std::move(*message));
    }
    return conversation;
}

namespace VelmorChatHistory {

std::vector<VelmorConversationInfo> list(const std::string& folder) {
    std::vector<VelmorConversationInfo> out;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() != ".json") continue;
        auto object = readObject(it->path().string());
        if (!object) continue;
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
    auto name = uuidText(id);
    if (!name) return std::nullopt;
    auto object = readObject(folder + "/" + *name + ".json");
    if (!object) return std::nullopt;
    return VelmorConversation::fromJson(*object);
}

}  // namespace VelmorChatHistory
}  // namespace velmor
