#pragma once
// One message of the person, sent by the application with "chat-turn". The helper checks it with
// ChatWire::valid before its chat host takes it. Written and read through RecordCoding.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct ChatTurnWire {
    std::string talk;                  // conversation id: "chat-" and the day
    std::string turn;                  // the turn's id, a fresh lower-case UUID
    std::string text;                  // the person's message
    std::vector<std::string> images;   // absolute paths of images handed in with it
    std::vector<std::string> folders;  // project folders the conversation may work in
    std::string life;
    std::vector<std::string> closed;  // paths the AI must not reach during the turn
    std::string data;                 // data folder, or empty
    std::string engine;               // engine folder, or empty
    std::string skills;               // skills folder, or empty
    std::optional<double> dayUSD;
    std::optional<double> monthUSD;
    std::optional<std::string> model;
    // True once, on the first message after the person asked to go back to talking.
    std::optional<bool> talkOnly;
    std::optional<std::vector<std::string>> hiddenNeeds;

    bool operator==(const ChatTurnWire&) const = default;

    nlohmann::json toJson() const;
    static std::optional<ChatTurnWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
