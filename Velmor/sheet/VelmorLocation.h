#pragma once
// One entry of the sheet's history: a page, optionally a document on it with a line to flash,
// or a task story the Today page shows (carried and compared, never set by the sheet).

#include <optional>
#include <string>

#include "Velmor/sheet/VelmorDocRef.h"
#include "Velmor/sheet/VelmorPage.h"

namespace velmor {

struct VelmorLocation {
    VelmorPage page = VelmorPage::Today;
    std::optional<VelmorDocRef> doc;
    std::optional<int> line;
    std::optional<std::string> task;

    // The page when neither a document nor a task is shown on it.
    std::optional<VelmorPage> plainPage() const {
        if (doc || task) {
            return std::nullopt;
        }
        return page;
    }

    friend bool operator==(const VelmorLocation&, const VelmorLocation&) = default;
};

}  // namespace velmor
