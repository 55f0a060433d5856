/*
 * Starts the island's growth through a registered callback, and brings data up to date after an
 * action. The store is reloaded first, even off screen, so that the page refreshed after it can
 * draw on the new data.
 */
#include "Velmor/sheet/VelmorSheet.h"

#include "Velmor/sheet/VelmorSheetModel.h"

namespace velmor {

void VelmorSheet::grow() {
    if (!m_grower) {
        if (m_services.log) m_services.log("Velmor sheet: no island to grow");
        return;
    }
    if (m_services.log) {
        const auto now = m_services.model ? m_services.model->current() : std::nullopt;
        m_services.log("Velmor sheet grows on " + (now ? pageRaw(now->page) : std::string("-")));
    }
    m_grower();
}

void VelmorSheet::afterAction() {
    if (m_services.storeReload) {
        m_services.storeReload();
    }
    VelmorSheetModel* model = m_services.model;
    if (!model || !model->onScreen()) {
        return;
    }
    const auto now = model->current();
    // The plain chat page has its own refresh, used in place of a reload.
    if (now && now->plainPage() == VelmorPage::Chat) {
        if (m_services.chatAppear) m_services.chatAppear();
        return;
    }
    model->load(0);
}

}  // namespace velmor
