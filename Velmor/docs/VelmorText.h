#pragma once
// Attributed text as the inline reader makes it: the characters (UTF-8) and the runs that cover
// them end to end, each with its inline intents and an optional link. Nothing here is markup:
// every view draws `chars` as text and styles it from the runs.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace velmor {

enum VelmorIntent : std::uint8_t {
    kEmphasized = 1,
    kStrong = 2,
    kCode = 4,
    kStrikethrough = 8,
};

// A run's link target. Most runs carry none, so an empty one costs a pointer, not a string: a
// parsed document stays a small multiple of its text.
class VelmorRunLink {
public:
    VelmorRunLink() = default;
    VelmorRunLink(std::string target)  // NOLINT: a target converts implicitly, as a string would
        : m_target(target.empty() ? nullptr : std::make_unique<std::string>(std::move(target))) {}
    VelmorRunLink(const char* target) : VelmorRunLink(std::string(target)) {}  // NOLINT
    VelmorRunLink(const VelmorRunLink& other) : VelmorRunLink(other.str()) {}
    VelmorRunLink(VelmorRunLink&&) noexcept = default;
    VelmorRunLink& operator=(const VelmorRunLink& other) {
        if (this != &other) *this = VelmorRunLink(other);
        return *this;
    }
    VelmorRunLink& operator=(VelmorRunLink&&) noexcept = default;

    bool empty() const { return !m_target; }
    const std::string& str() const {
        static const std::string none;
        return m_target ? *m_target : none;
    }
    operator const std::string&() const { return str(); }  // NOLINT

    friend bool operator==(const VelmorRunLink& a, const VelmorRunLink& b) { return a.str() == b.str(); }
    friend bool operator==(const VelmorRunLink& a, const std::string& b) { return a.str() == b; }

private:
    std::unique_ptr<std::string> m_target;
};

struct VelmorRun {
    std::uint32_t start = 0;  // byte offsets into VelmorText::chars
    std::uint32_t end = 0;
    std::uint8_t intents = 0;
    VelmorRunLink link;  // empty when the run is no link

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
