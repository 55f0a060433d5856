/*
 * Gives the plain page in front a non-zero number and sets the other known pages to 0, signalling
 * only when the map really changes. Whether a page is seen also depends on the sheet being on
 * screen, so changes of that state are passed on through the same signal.
 */
#include "Velmor/sheet/VelmorPageVisits.h"

namespace velmor {

VelmorPageVisits::VelmorPageVisits(VelmorSheetShowing& showing, QObject* parent)
    : QObject(parent), m_showing(showing) {
    connect(&m_showing, &VelmorSheetShowing::changed, this, &VelmorPageVisits::visitsChanged);
}

long long VelmorPageVisits::visit(VelmorPage page) const {
    const auto it = m_visits.find(page);
    return it == m_visits.end() ? 0 : it->second;
}

bool VelmorPageVisits::seen(std::optional<VelmorPage> page) const {
    if (!page) {
        return true;
    }
    if (!m_showing.on()) {
        return false;
    }
    return visit(*page) != 0;
}

void VelmorPageVisits::set(std::optional<VelmorPage> shown, long long token) {
    // No plain page, as when a document is shown, also counts as leaving the chat.
    if (shown != VelmorPage::Chat && closeChatSelection) {
        closeChatSelection();
    }
    std::map<VelmorPage, long long> next;
    for (const auto& [page, value] : m_visits) {
        next[page] = 0;
    }
    if (shown) {
        // Token 4 gives visit 5; the added one keeps token 0 apart from the 0 of a hidden page.
        next[*shown] = token + 1;
    }
    if (next != m_visits) {
        m_visits = std::move(next);
        emit visitsChanged();
    }
}

void VelmorPageVisits::setSheetActive(bool active) {
    m_showing.setOn(active);
    if (!active && closeChatSelection) {
        closeChatSelection();
    }
}

}  // namespace velmor
