#pragma once
// One line of a day's conversation as the runner's record verb prints it (and as the chat thread
// builds it from the helper's lines). fromJson is the one decoder.

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

// A list as the runner prints it: anything but objects in it makes the whole list unreadable, and
// an object that `read` refuses is left out.
template <typename T, typename Json, typename Read>
std::optional<std::vector<T>> runnerList(const Json& list, Read read) {
    if (!list.is_array()) return std::nullopt;
    for (const auto& item : list)
        if (!item.is_object()) return std::nullopt;
    std::vector<T> out;
    for (const auto& item : list)
        if (auto one = read(item)) out.push_back(std::move(*one));
    return out;
}

struct VelmorEntry {
    struct Source {
        std::string file;
        std::int64_t line = 1;
        bool operator==(const Source&) const = default;
    };

    std::string id;
    std::string time;
    std::string lane;
    std::string who;
    std::optional<std::string> replyTo;
    std::string text;
    std::vector<Source> sources;
    std::optional<std::string> file;
    std::optional<std::string> report;
    std::string token;
    std::optional<std::string> agentSession;
    std::optional<std::string> agentFolder;
    std::optional<std::string> agentLine;

    bool operator==(const VelmorEntry&) const = default;

    // Refused (absent) without a text "id" and a text "token"; every other member of another type
    // counts as missing, and a source without a text "file" is left out.
    static std::optional<VelmorEntry> fromJson(const nlohmann::json& object);
};

}  // namespace velmor
