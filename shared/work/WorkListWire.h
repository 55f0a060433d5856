#pragma once
// The list of pieces of background work, answered to "work-list" and pushed as "work" frames.

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "shared/work/WorkRowWire.h"

namespace velmor {

struct WorkListWire {
    // The sentence for a damaged record: the helper refuses new work with it, the app shows it.
    static constexpr const char* kDamaged =
        "Velmor's record of background work is damaged, so no new work starts. Nothing was run again. A "
        "fresh record keeps the old one aside for a look.";

    std::vector<WorkRowWire> rows;
    std::vector<std::string> quietNow;  // filled only by the quiet check's push
    std::optional<bool> damaged;        // present and true when the record could not be read whole

    bool operator==(const WorkListWire&) const = default;

    bool isDamaged() const { return damaged.value_or(false); }

    nlohmann::json toJson() const;
    static std::optional<WorkListWire> fromJson(const nlohmann::json& value);
};

}  // namespace velmor
