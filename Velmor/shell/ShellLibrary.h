#pragma once
// Builds the sheet's library pages (projects, ledger, ideas) over the summary store, each drawn
// again when the store publishes a new for-you record.

#include <QWidget>
#include <functional>
#include <string>

#include "Velmor/sheet/VelmorPage.h"

namespace velmor {

class VelmorSheetModel;
class VelmorStore;

struct ShellLibrary {
    VelmorSheetModel& model;
    VelmorStore& store;
    std::function<void()> startSoon;
    std::function<void()> grow;
    // The Ideas page's "New idea"; the button is left out while unset.
    std::function<void()> newIdea = {};

    // Null for any other page.
    QWidget* page(VelmorPage page, QWidget* parent) const;

    // The limits page over `host`, as the chat's limits line and the settings page show it;
    // nothing without a host.
    static void showLimits(QWidget* host, VelmorSheetModel& model);
};

}  // namespace velmor
