#pragma once
// What the chat reads of the summary store's needs: the keys of the for-you needs that are not
// visible at a moment (put off with Not now, or a read-back already filed), which the helper leaves
// out of the AI's needs read, and the visible needs as the chat's cards use them. Main thread only.

#include <chrono>
#include <string>
#include <vector>

#include "Velmor/chat/VelmorThread.h"

namespace velmor {

class VelmorStore;

namespace ChatStoreNeeds {

std::vector<std::string> hidden(const VelmorStore& store, std::chrono::system_clock::time_point now);
std::vector<ChatNeed> visible(const VelmorStore& store, std::chrono::system_clock::time_point now);

}  // namespace ChatStoreNeeds
}  // namespace velmor
