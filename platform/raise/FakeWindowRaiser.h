#pragma once
// Test double: records the processes asked for and answers as told.

#include <vector>

#include "platform/raise/WindowRaiser.h"

namespace velmor {

class FakeWindowRaiser : public WindowRaiser {
public:
    bool raiseWindowOf(int pid) override {
        asked.push_back(pid);
        return answer;
    }

    std::vector<int> asked;
    bool answer = true;
};

}  // namespace velmor
