#pragma once
// "summary.json" as the application accepts it: the things waiting on the user, recent events and
// the tasks. Texts are kept as written; no time is parsed while decoding.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct VelmorSummary {
    struct Need {
        std::string text;
        bool operator==(const Need&) const = default;
    };
    struct Now {
        std::optional<std::vector<std::string>> needsYou;
        bool operator==(const Now&) const = default;
    };
    struct NeedsYou {
        std::optional<std::vector<Need>> todo;
        bool operator==(const NeedsYou&) const = default;
    };
    struct Source {
        std::optional<std::string> repo;
        std::optional<std::string> path;
        std::optional<std::string> commit;
        bool operator==(const Source&) const = default;
    };
    struct Event {
        std::optional<std::string> date;
        std::optional<std::string> time;
        std::optional<std::string> at;  // RFC 3339 without fractions
        std::string kind;               // "report-landed" means something to the Today page
        std::optional<std::string> task;
        std::optional<std::vector<std::string>> tasks;
        std::string line;
        std::optional<Source> source;
        bool operator==(const Event&) const = default;
    };
    struct TaskInfo {
        std::string id;
        std::optional<std::string> kind;
        std::optional<std::string> what;
        std::optional<std::string> why;
        std::optional<std::string> project;
        std::optional<std::string> state;
        std::optional<std::string> statusText;
        std::optional<std::string> first;
        std::optional<std::string> last;
        std::optional<std::vector<Source>> sources;
        std::optional<std::vector<Event>> events;
        bool operator==(const TaskInfo&) const = default;
    };

    std::int64_t version = 1;
    std::optional<std::string> generatedAt;
    std::optional<Now> now;
    std::optional<NeedsYou> needs;  // the file's "needs_you"
    std::optional<std::vector<Event>> recent;
    std::optional<std::vector<TaskInfo>> tasks;

    bool operator==(const VelmorSummary&) const = default;

    // None unless the bytes are a JSON object of this shape with version 1.
    static std::optional<VelmorSummary> decode(std::string_view bytes);
    // "needs_you"'s list when that object is present, else the texts of "now"'s list.
    std::vector<Need> todo() const;
    // The start of the day named by the first ten characters (yyyy-MM-dd).
    static std::optional<std::chrono::system_clock::time_point> day(const std::optional<std::string>& text);
};

}  // namespace velmor
