#pragma once
// The guard settings of one hosted run, kept as guard.json in the run's guard plugin folder and
// read back by the sub-commands Claude Code starts for that run.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct GuardLocal {
    std::string session;       // empty without a shim hook-up
    std::string helperFolder;  // real path of the folder holding the shim socket, or empty
    std::string keyFile;       // helperFolder + "/keys/" + session, or empty
    std::vector<std::string> denied;
    std::optional<std::vector<std::string>> deniedWrite;  // absent reads as empty
    std::optional<std::string> handIn;                    // talking runs only
    bool localOnly = false;
    std::optional<double> askWait;  // seconds; absent means the ask shim's own 200 s

    bool operator==(const GuardLocal&) const = default;

    // Nothing when `askWait` is not finite: JSON has no form for it.
    std::optional<nlohmann::json> toJson() const;
    static std::optional<GuardLocal> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
