#pragma once
// Test double: a portal that is there or not and answers every dialog with what the test set.

#include <functional>
#include <vector>

#include "platform/filechooser/DesktopFileChooser.h"

namespace velmor {

class FakeDesktopFileChooser : public DesktopFileChooser {
public:
    bool available() override { return present; }
    bool opensInFolder() override { return inFolder; }
    Answer choose(const Ask& ask) override {
        asked.push_back(ask);
        if (whileUp) whileUp();
        return answer;
    }

    std::optional<QRect> dialogPlace(const QString&) override { return place; }

    bool present = true;
    bool inFolder = true;
    Answer answer;
    // Run while the dialog would be up, before the answer; empty on purpose unless a test looks then.
    std::function<void()> whileUp;
    std::optional<QRect> place;
    std::vector<Ask> asked;
};

}  // namespace velmor
