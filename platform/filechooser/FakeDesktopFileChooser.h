#pragma once
// Test double: a portal that is there or not and answers every dialog with what the test set.

#include <vector>

#include "platform/filechooser/DesktopFileChooser.h"

namespace velmor {

class FakeDesktopFileChooser : public DesktopFileChooser {
public:
    bool available() override { return present; }
    Answer choose(const Ask& ask) override {
        asked.push_back(ask);
        return answer;
    }

    bool present = true;
    Answer answer;
    std::vector<Ask> asked;
};

}  // namespace velmor
