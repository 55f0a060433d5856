/*
 * Makes one of three library pages on request and gives it functions that read the summary store
 * and steer the sheet's model. A publish by the store reaches the page as a queued signal and has
 * it draw again. The functions hold plain pointers, so the store and the model must outlive the
 * pages.
 */
#include "Velmor/shell/ShellLibrary.h"

#include "Velmor/libraryview/VelmorIdeasPage.h"
#include "Velmor/libraryview/VelmorLedgerPage.h"
#include "Velmor/libraryview/VelmorLimitsPage.h"
#include "Velmor/libraryview/VelmorProjectsPage.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/summary/VelmorStore.h"

namespace velmor {

namespace {

template <typename Page>
QWidget* following(Page* built, VelmorStore& store) {
    // Queued: a card's own click can lead to a publish, and the redraw deletes that card.
    QObject::connect(&store, &VelmorStore::forYouChanged, built, &Page::refresh, Qt::QueuedConnection);
    return built;
}

}  // namespace

void ShellLibrary::showLimits(QWidget* host, VelmorSheetModel& model) {
    if (host) VelmorLimitsPage::present(host, model);
}

QWidget* ShellLibrary::page(VelmorPage page, QWidget* parent) const {
    if (page != VelmorPage::Projects && page != VelmorPage::Ledger && page != VelmorPage::Ideas)
        return nullptr;
    VelmorLibraryDeps s;
    s.model = &model;
    VelmorStore* st = &store;
    // Asked anew on each call, and null while the store has no record.
    s.forYou = [st]() -> const VelmorForYou* { return st->forYou() ? &*st->forYou() : nullptr; };
    s.open = [m = &model, soon = startSoon, grow = grow](const VelmorDocRef& ref, VelmorPage on) {
        // Both hooks are optional and copied, so the page works on after this ShellLibrary is
        // gone. One runs before the document opens, the other after.
        if (soon) soon();
        m->open(ref, std::nullopt, on);
        if (grow) grow();
    };
    s.follow = [m = &model](const std::string& link) {
        m->follow(link, VelmorDocRef{std::nullopt, std::string()}, VelmorPage::Ledger);
    };
    s.clock = [] { return std::chrono::system_clock::now(); };
    s.newIdea = newIdea;
    s.root = [m = &model, st]() -> std::optional<std::string> {
        if (m->velmorRootOverride) return m->velmorRootOverride;
        return st->velmorRoot();
    };
    switch (page) {
        case VelmorPage::Projects:
            return following(new VelmorProjectsPage(std::move(s), parent), store);
        case VelmorPage::Ledger:
            return following(new VelmorLedgerPage(std::move(s), parent), store);
        // Ideas alone gets here: the check at the top turned away the rest.
        default:
            return following(new VelmorIdeasPage(std::move(s), parent), store);
    }
}

}  // namespace velmor
