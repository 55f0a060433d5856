#pragma once
// The timeline's line for a successful "morning" job: the letter's sentence of the for-you record
// at that moment, once a day (its id names the day). Nothing without a for-you record. Main thread.

#include <chrono>

namespace velmor {

class VelmorStore;
class VelmorTimeline;

namespace VelmorMorningLine {

void add(const VelmorStore& store, VelmorTimeline& timeline, std::chrono::system_clock::time_point now);

}  // namespace VelmorMorningLine
}  // namespace velmor
