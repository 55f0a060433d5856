#pragma once
// Test double: a test reports the events by hand.

#include "platform/sleep/SleepWatch.h"

namespace velmor {

class FakeSleepWatch : public SleepWatch {
public:
    void setHandler(Handler h) override { handler = std::move(h); }
    void fire(Event event) {
        if (handler) handler(event);
    }

    Handler handler;
};

}  // namespace velmor
