/*
 * Splits the store's for-you needs by whether they are visible at a given moment. Both functions
 * take visibility from visibleNeeds, so with the same store and time they agree.
 */
#include "Velmor/chat/ChatStoreNeeds.h"

#include <set>

#include "Velmor/summary/VelmorStore.h"

namespace velmor::ChatStoreNeeds {

// Subtracts the visible keys from all for-you keys, keeping the store's order: needs a, b, c with
// b visible give a, c. Before a for-you summary exists the list is empty.
std::vector<std::string> hidden(const VelmorStore& store, std::chrono::system_clock::time_point now) {
    std::vector<std::string> out;
    if (!store.forYou()) return out;
    std::set<std::string> shown;
    for (const auto& need : store.visibleNeeds(now)) shown.insert(need.key);
    for (const auto& need : store.forYou()->needs)
        if (!shown.count(need.key)) out.push_back(need.key);
    return out;
}

std::vector<ChatNeed> visible(const VelmorStore& store, std::chrono::system_clock::time_point now) {
    std::vector<ChatNeed> out;
    for (const auto& need : store.visibleNeeds(now))
        out.push_back(
            {need.key, need.source, need.project, need.action ? need.action->target : std::nullopt});
    return out;
}

}  // namespace velmor::ChatStoreNeeds
