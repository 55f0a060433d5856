#pragma once
// The countdown bar's wanted width: 160 points at most, shrinking to 0 over the last 0.6 x the close
// delay (10 s at most) before the island folds by itself. Delays under 2 s show no bar.

#include <optional>

namespace velmor::CountdownBarModel {

constexpr double kFullWidth = 160;

struct Input {
    bool expanded = false;
    bool pinned = false;
    bool onHome = false;
    bool boardHoldsCard = false;
    std::optional<double> closesAt;  // clock seconds
    double closeDelay = 0;
    double now = 0;
};

double wantedWidth(const Input& in);
// Whether a change from `current` to `wanted` animates (a shrink of less than 40 points).
bool animates(double current, double wanted);

}  // namespace velmor::CountdownBarModel
