#pragma once
// The thirteen pages of the sheet, in their fixed order, with the texts the rail and the logs use.

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace velmor {

enum class VelmorPage {
    Today,
    Needs,
    Sessions,
    Decisions,
    Files,
    Scheduled,
    Projects,
    Ledger,
    Chat,
    Ideas,
    Folders,
    Settings,
    Setup,
};

inline constexpr std::array<VelmorPage, 13> kAllPages = {
    VelmorPage::Today, VelmorPage::Needs,     VelmorPage::Sessions, VelmorPage::Decisions,
    VelmorPage::Files, VelmorPage::Scheduled, VelmorPage::Projects, VelmorPage::Ledger,
    VelmorPage::Chat,  VelmorPage::Ideas,     VelmorPage::Folders,  VelmorPage::Settings,
    VelmorPage::Setup,
};

// "today", "needs", …: the page's identity in links, logs and the island's requests.
std::string pageRaw(VelmorPage page);
// Exactly the thirteen lower-case raw values; anything else is no page.
std::optional<VelmorPage> pageFromRaw(std::string_view raw);
std::string pageTitle(VelmorPage page);
// The symbol name of the page's icon.
std::string pageIcon(VelmorPage page);

}  // namespace velmor
