#pragma once
// The door tool server "velmor-door": the tools through which a hosted session reaches the
// person's own material (notes, the activity record, what waits, today, projects, the schedule,
// skills) and proposes changes to it. The server describes the tools and forwards every call
// unchanged to the helper's door service as the shim verb "door-call"; the service judges the
// name, the arguments and the session's scope. Also holds the tool tables the door service and
// the chat host consult. Pure functions apart from the call function handed in; any thread.

#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "velmor_helper/services/DoorCall.h"

namespace velmor {

class ClaudeCodeDoor {
public:
    static constexpr const char* kServer = "velmor-door";
    static constexpr const char* kHandsTool = "need_hands";

    struct Tool {
        std::string name;
        std::string description;
        std::vector<std::string> required;
    };
    using Call = std::function<DoorReply(const DoorCall&)>;

    // In listing order, without need_hands.
    static const std::vector<Tool>& tools();
    static const Tool& handsTool();
    static const std::map<std::string, std::vector<std::string>>& optional();
    static const std::set<std::string>& handsReasons();
    static const std::set<std::string>& reads();

    static nlohmann::json list(bool hands);
    static nlohmann::json call(const nlohmann::json& params, const Call& call);
    static std::optional<std::string> handle(std::string_view line, bool hands, const Call& call);

    static nlohmann::json entry(const std::string& program, const std::string& plugin, const std::string& sha,
                                bool hands);
    static std::string mcpFile(const std::optional<std::string>& base, const std::string& program,
                               const std::string& plugin, const std::string& sha, bool hands);
};

}  // namespace velmor
