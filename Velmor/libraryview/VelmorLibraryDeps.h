#pragma once
// What the library pages need from the app: the sheet model (for the remembered scroll), the
// store's for-you record, opening a document in the sheet and the clock.

#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/sheet/VelmorDocRef.h"
#include "Velmor/sheet/VelmorPage.h"
#include "Velmor/summary/VelmorForYou.h"

namespace velmor {

class VelmorSheetModel;

struct VelmorLibraryDeps {
    VelmorSheetModel* model = nullptr;  // required
    // The record the store holds now; null before the first summary was read.
    std::function<const VelmorForYou*()> forYou;
    // Reloads the store soon, opens the document on `page` and grows the island into the sheet.
    std::function<void(const VelmorDocRef& ref, VelmorPage page)> open;
    // A link clicked in a ledger row, followed by the sheet from the user's folder.
    std::function<void(const std::string& link)> follow;
    std::function<std::chrono::system_clock::time_point()> clock;
    // The folder that ideas' verdict files are read below; none when no folder is known.
    std::function<std::optional<std::string>()> root;
    // Opens the capture box on Idea; no "New idea" button when empty.
    std::function<void()> newIdea;
};

}  // namespace velmor
