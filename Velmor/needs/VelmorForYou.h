#pragma once
// The for-you record of the user's folder as the Needs you page reads it: what waits on the
// person, each need with its words, its action and the day it began.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct VelmorForYou {
    struct Words {
        std::optional<std::string> headline;
        std::optional<std::string> body;
    };
    struct Action {
        std::string kind;
        std::optional<std::string> target;
    };
    struct Need {
        std::string key;
        std::string source;
        std::optional<std::string> since;  // "yyyy-MM-dd"
        std::optional<std::string> project;
        std::optional<Words> forYou;
        std::optional<Action> action;
        std::optional<std::string> commitLine;

        bool isReadBack() const { return source == "report" || source == "project-report"; }
    };

    std::vector<Need> needs;

    // "today", "1 day", "<n> days" from the `since` day to now (local time); none when the day
    // does not parse.
    static std::optional<std::string> age(const std::optional<std::string>& since,
                                          std::chrono::system_clock::time_point now);
};

}  // namespace velmor
