#pragma once
// Test double: records the timers asked for and answers each with `refusal` (nothing: made).

#include <vector>

#include "platform/usertimers/UserTimers.h"

namespace velmor {

class FakeUserTimers : public UserTimers {
public:
    bool available() const override { return present; }
    std::vector<std::optional<QString>> startAll(const std::vector<Timer>& timers,
                                                 std::chrono::steady_clock::time_point) override {
        asked.insert(asked.end(), timers.begin(), timers.end());
        return std::vector<std::optional<QString>>(timers.size(), refusal);
    }
    void stopLeftovers(std::function<void(int)> done) override {
        ++leftoverStops;
        if (done) done(0);
    }

    bool present = true;
    std::optional<QString> refusal;
    std::vector<Timer> asked;
    int leftoverStops = 0;
};

}  // namespace velmor
