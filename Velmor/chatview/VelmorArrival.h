#pragma once
// The entrance of a new line of the chat: the person's bubble fades in while it grows from 96 %
// about its bottom-trailing corner and rises 14 points; a reply fades in a moment later. Each key
// plays once in a run of the application (the last 64 keys are remembered), so a row made again
// (scrolled back, the day reloaded) shows at once. Under reduce motion both only fade.
// Process-wide record; main thread.

#include <string>

class QWidget;

namespace velmor::VelmorArrival {

constexpr std::size_t kRemembered = 64;

// Whether `key` has arrived already.
bool arrived(const std::string& key);
// Plays the entrance on `row` unless its key has arrived; records the key. True when it plays.
bool play(QWidget* row, const std::string& key, bool bubble, bool reduceMotion);

}  // namespace velmor::VelmorArrival
