#pragma once
// "today.json": the words of the user's day in short pieces, each with links to the documents it
// speaks of. No version: every well-formed file is taken; one bad entry loses the whole file.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct VelmorTodayWords {
    struct Link {
        std::string label;
        std::string path;
        bool operator==(const Link&) const = default;
    };
    struct Point {
        std::string time;
        std::string caption;
        bool operator==(const Point&) const = default;
    };
    struct Bullet {
        std::string state;  // "done", "next", "open" or another word
        std::string text;
        std::optional<std::vector<Link>> links;
        bool operator==(const Bullet&) const = default;
    };
    struct Flight {
        std::string name;
        std::optional<std::string> where;
        std::optional<std::string> next;
        std::optional<std::string> whose;
        std::optional<std::vector<Link>> links;
        bool operator==(const Flight&) const = default;
    };
    struct Done {
        std::string text;
        std::optional<std::vector<Link>> links;
        bool operator==(const Done&) const = default;
    };

    std::optional<std::string> rightNow;
    std::optional<std::vector<Point>> dayLine;
    std::optional<std::vector<Bullet>> bullets;
    std::optional<std::vector<Flight>> inFlight;
    std::optional<std::vector<Done>> doneToday;
    std::optional<std::string> writtenAt;

    bool operator==(const VelmorTodayWords&) const = default;

    static std::optional<VelmorTodayWords> decode(std::string_view bytes);
};

}  // namespace velmor
