#pragma once
// Where the application's link to the helper stands.

#include <cstdint>
#include <string>

namespace velmor {

struct HelperLinkState {
    enum class Kind { Off, Starting, Paired, Failed };

    Kind kind = Kind::Off;
    std::int32_t pid = 0;  // Paired: the helper's process id from its hello
    std::string reason;    // Failed: one English sentence fragment

    static HelperLinkState off() { return {}; }
    static HelperLinkState starting() { return {Kind::Starting, 0, {}}; }
    static HelperLinkState paired(std::int32_t pid) { return {Kind::Paired, pid, {}}; }
    static HelperLinkState failed(std::string reason) { return {Kind::Failed, 0, std::move(reason)}; }

    bool operator==(const HelperLinkState&) const = default;
};

}  // namespace velmor
