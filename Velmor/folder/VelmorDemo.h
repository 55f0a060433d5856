#pragma once
// The demo folder: a made-up person's Velmor folder carried among the application's resources,
// copied into the application's own folder with every date moved so that its week is current.
// make() builds the shifted copy beside the old one and swaps it in, so a failure leaves the
// previous demo (or none), never a half-shifted one. Any thread; make() blocks on the disk.

#include <chrono>
#include <string>
#include <string_view>

#include "shared/core/Status.h"

namespace velmor {

class VelmorDemo {
public:
    static constexpr const char* kNoDemo = "this copy of Velmor carries no demo";
    static constexpr const char* kFolderName = "Zazo";

    // Copies <resourcesDir>/demo/zazo-ready to <supportDir>/Zazo and moves its dates so that the
    // day in data/now.md's "updated: " line becomes `today` (local time). Gives the copy's path.
    static Result<std::string> make(
        const std::string& resourcesDir, const std::string& supportDir,
        std::chrono::system_clock::time_point today = std::chrono::system_clock::now());
    // Every yyyy-MM-dd date of the 2000s bounded by word boundaries, moved by `days`; dates that
    // do not exist (2025-02-30) are kept as they are.
    static std::string shift(std::string_view text, int days);
};

}  // namespace velmor
