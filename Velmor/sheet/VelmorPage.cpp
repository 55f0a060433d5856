/*
 * Looks up a page's texts in a constant table indexed by the enum value, and finds a page from its
 * raw text by searching the same table.
 */
#include "Velmor/sheet/VelmorPage.h"

namespace velmor {

namespace {

struct PageText {
    const char* raw;
    const char* title;
    const char* icon;
};

// The rows must stand in the order of VelmorPage, since nothing else ties a row to its page: a
// swapped pair would give both pages the wrong texts. Too many rows fail to compile, but a row
// left out compiles and leaves null pointers at the end.
constexpr std::array<PageText, 13> kTexts = {{
    {"today", "Today", "sun.max"},
    {"needs", "Needs you", "hand.raised"},
    {"sessions", "Sessions", "terminal"},
    {"decisions", "Decisions", "checkmark.seal"},
    {"files", "Files", "doc.text"},
    {"scheduled", "Scheduled", "clock.arrow.circlepath"},
    {"projects", "Projects", "square.grid.2x2"},
    {"ledger", "Ledger", "chart.bar"},
    {"chat", "Chat", "bubble.left.and.bubble.right"},
    {"ideas", "Ideas", "lightbulb"},
    {"folders", "Folders", "folder.badge.gearshape"},
    {"settings", "Settings", "gearshape"},
    {"setup", "Getting started", "sparkles"},
}};

const PageText& textOf(VelmorPage page) {
    return kTexts[static_cast<std::size_t>(page)];
}

}  // namespace

std::string pageRaw(VelmorPage page) {
    return textOf(page).raw;
}

// Walks kAllPages, so a new page must be added there as well as to the enum and the table.
std::optional<VelmorPage> pageFromRaw(std::string_view raw) {
    for (VelmorPage page : kAllPages) {
        if (raw == textOf(page).raw) {
            return page;
        }
    }
    return std::nullopt;
}

std::string pageTitle(VelmorPage page) {
    return textOf(page).title;
}

std::string pageIcon(VelmorPage page) {
    return textOf(page).icon;
}

}  // namespace velmor
