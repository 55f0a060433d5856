#pragma once
// The outcome of one settings-file write through the runner.

#include <string>

namespace velmor {

struct VelmorSettingResult {
    enum class Kind { Failed, Written, Queued };
    Kind kind = Kind::Failed;
    std::string sentence;  // for Failed

    static VelmorSettingResult failed(std::string why) { return {Kind::Failed, std::move(why)}; }
    static VelmorSettingResult written() { return {Kind::Written, {}}; }
    static VelmorSettingResult queued() { return {Kind::Queued, {}}; }
    bool operator==(const VelmorSettingResult&) const = default;
};

}  // namespace velmor
