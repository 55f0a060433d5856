#pragma once
// Attributed text as the inline reader makes it: the characters (UTF-8) and the runs that cover
// them end to end, each with its inline intents and an optional link. Nothing here is markup:
// every view draws `chars` as text and styles it from the runs.

#include <cstdint>
#include <string>
#include <vector>

namespace velmor {

enum VelmorIntent : std::uint8_t {
    kEmphasized = 1,
    kStrong = 2,
    kCode = 4,
    kStrikethrough = 8,
};

struct VelmorRun {
    std::uint32_t start = 0;  // byte offsets into VelmorText::chars
    std::uint32_t end = 0;
    std::uint8_t intents = 0;
    std::string link;  // empty when the run is no link

    bool has(VelmorIntent intent) const { return (intents & intent) != 0; }
    friend bool operator==(const VelmorRun&, const VelmorRun&) = default;
};

struct VelmorText {
    std::string chars;
    std::vector<VelmorRun> runs;

    static VelmorText plain(std::string chars);
    // The characters of one run.
    std::string_view of(const VelmorRun& run) const {
        return std::string_view(chars).substr(run.start, run.end - run.start);
    }
    bool anyRun(VelmorIntent intent) const;

    friend bool operator==(const VelmorText&, const VelmorText&) = default;
};

}  // namespace velmor
