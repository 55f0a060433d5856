/*
 * Plays a row's entrance once per key, checking and recording keys in one process-wide queue
 * before the motion starts.
 */
#include "Velmor/chatview/VelmorArrival.h"

#include <algorithm>
#include <deque>

#include "Velmor/chatview/VelmorMotionEffect.h"

namespace velmor::VelmorArrival {
namespace {

std::deque<std::string>& arrivedKeys() {
    static std::deque<std::string> keys;
    return keys;
}

}  // namespace

bool arrived(const std::string& key) {
    const auto& keys = arrivedKeys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

bool play(QWidget* row, const std::string& key, bool bubble, bool reduceMotion) {
    if (arrived(key)) return false;
    // Room is made before the push, so at 64 held keys the oldest goes and could play again.
    auto& keys = arrivedKeys();
    while (keys.size() >= kRemembered) keys.pop_front();
    keys.push_back(key);
    // Opacity alone changes for a reply or under reduce motion.
    VelmorMotionEffect::Look from{0, 1, 0};
    if (bubble && !reduceMotion) from = {0, 0.96, 14};
    VelmorMotionEffect::play(row, from, {}, VelmorChatMotion::arrival(bubble, reduceMotion));
    return true;
}

}  // namespace velmor::VelmorArrival
