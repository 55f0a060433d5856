#pragma once
// Keeps "quiet" lines out of the Today story and its done list: bookkeeping counts, a connection
// not made, a calendar that cannot be read, and done lines that only repeat a bullet. Pure; any
// thread.

#include <string>
#include <vector>

#include "Velmor/summary/VelmorTodayWords.h"

namespace velmor {

class VelmorTodayQuiet {
public:
    // Keys shorter than this never count as repeating another line.
    static constexpr std::size_t kLongKey = 8;

    static std::vector<VelmorTodayWords::Bullet> bullets(const std::vector<VelmorTodayWords::Bullet>& in);
    // `bullets` is the whole list, quiet ones included.
    static std::vector<VelmorTodayWords::Done> done(const std::vector<VelmorTodayWords::Done>& in,
                                                    const std::vector<VelmorTodayWords::Bullet>& bullets);
    // Lower-cased letters, marks and digits of any script; everything else dropped.
    static std::string key(const std::string& text);
    static bool quiet(const std::string& text);
};

}  // namespace velmor
