/*
 * Tracks the pages to keep alive in two lists: the kept ones, and the shown ones with the oldest
 * showing first. Each showing moves its page to the end of the second list and then evicts until
 * the limit holds. Building in advance fills only the first list and evicts nothing, so the limit
 * is next applied at a showing.
 */
#include "Velmor/sheet/VelmorKeptPages.h"

#include <algorithm>

namespace velmor {

namespace {

bool holds(const std::vector<VelmorPage>& list, VelmorPage page) {
    return std::find(list.begin(), list.end(), page) != list.end();
}

void drop(std::vector<VelmorPage>& list, VelmorPage page) {
    list.erase(std::remove(list.begin(), list.end(), page), list.end());
}

}  // namespace

void VelmorKeptPages::keep(VelmorPage page) {
    if (!holds(m_kept, page)) {
        m_kept.push_back(page);
    }
}

void VelmorKeptPages::prewarm(int stage) {
    if (stage >= 2) keep(VelmorPage::Chat);
    if (stage >= 3) keep(VelmorPage::Settings);
}

void VelmorKeptPages::shown(std::optional<VelmorPage> plain, std::optional<VelmorPage> from) {
    if (plain) {
        keep(*plain);
        drop(m_lastShown, *plain);
        m_lastShown.push_back(*plain);
    }
    auto isProtected = [&](VelmorPage p) { return p == VelmorPage::Chat || p == plain || p == from; };
    while (true) {
        const auto others =
            std::count_if(m_kept.begin(), m_kept.end(), [](VelmorPage p) { return p != VelmorPage::Chat; });
        if (others <= kOthers) {
            return;
        }
        std::optional<VelmorPage> victim;
        std::vector<VelmorPage> order = m_lastShown;
        // Pages never shown appear only in the second part and so go last. After Today, Files and
        // Needs, moving on to Ideas makes four others, and Today goes.
        order.insert(order.end(), m_kept.begin(), m_kept.end());
        for (VelmorPage p : order) {
            if (holds(m_kept, p) && !isProtected(p)) {
                victim = p;
                break;
            }
        }
        // Stops the loop from running forever. With a limit of three, four others and at most two
        // of them protected, a victim is found.
        if (!victim) {
            return;
        }
        drop(m_kept, *victim);
        drop(m_lastShown, *victim);
    }
}

std::vector<VelmorPage> VelmorKeptPages::now(std::optional<VelmorPage> plain) const {
    std::vector<VelmorPage> out = m_kept;
    if (plain && !holds(out, *plain)) {
        out.push_back(*plain);
    }
    return out;
}

}  // namespace velmor
