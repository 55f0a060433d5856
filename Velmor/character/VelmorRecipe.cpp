/*
 * Picks how a change of mood plays from fixed rows of numbers and keyframe tracks. The mood being
 * left is looked at before the one entered, and the chosen numbers are packed with a view of their
 * actions; nothing is stored between calls.
 */
#include "Velmor/character/VelmorRecipe.h"

#include <array>

namespace velmor {

namespace {

constexpr AV::Key kSq[] = {{0, 0}, {0.15, 0.06}, {0.35, -0.04}, {0.6, 0}};
constexpr AV::Key kThinkLookY[] = {{0, 0}, {0.12, -1.6}, {0.5, -1.2}, {0.9, 0}};
constexpr AV::Key kThinkEyeR[] = {{0, 0}, {0.1, 0.7}, {0.45, 0.5}, {0.8, 0}};
constexpr AV::Key kThinkHop[] = {{0, 0}, {0.1, 2.0}, {0.22, 0}};
// The flat key at 0.18 holds this track back while the hop falls; it then peaks at 0.14 and swings
// to -0.12 at 0.46, just when the tip track reaches 4.
constexpr AV::Key kThinkSq[] = {{0, 0}, {0.18, 0}, {0.32, 0.14}, {0.46, -0.12}, {0.62, 0.03}, {0.8, 0}};
constexpr AV::Key kThinkTip[] = {{0, 0}, {0.3, 0}, {0.46, 4.0}, {0.8, 0}};
constexpr AV::Key kDoneSq[] = {{0, 0}, {0.12, 0.05}, {0.3, -0.03}, {0.5, 0}};

const VelmorRecipe::Action kAnyActs[] = {{"sq", kSq}};
const VelmorRecipe::Action kThinkActs[] = {
    {"lookY", kThinkLookY}, {"eyeR", kThinkEyeR}, {"hop", kThinkHop}, {"sq", kThinkSq}, {"tip", kThinkTip}};
const VelmorRecipe::Action kDoneLeaveActs[] = {{"sq", kDoneSq}};

// The recipe only views act, so the array behind it must live as long as the program, as the
// tables above do.
VelmorRecipe row(double w, double z, double cw, double cz, double cd, double cdur, bool blink,
                 std::optional<double> eyesLate, std::span<const VelmorRecipe::Action> act) {
    VelmorRecipe r;
    r.w = w;
    r.z = z;
    r.cw = cw;
    r.cz = cz;
    r.cd = cd;
    r.cdur = cdur;
    r.blink = blink;
    r.eyesLate = eyesLate;
    r.act = act;
    return r;
}

}  // namespace

VelmorRecipe VelmorRecipe::reduced() {
    return row(3, 1, 2, 1, 0, 1.2, false, std::nullopt, {});
}

VelmorRecipe VelmorRecipe::recipe(VelmorMood from, VelmorMood to) {
    // The table has no "from>to" rows: leaving sleep or done wins over the entered mood.
    if (from == VelmorMood::Sleep) return row(4, 0.8, 2, 1, 0, 1.0, false, std::nullopt, {});
    // Done to Thinking therefore gets this row, without the thinking actions.
    if (from == VelmorMood::Done) return row(7, 0.45, 3, 1, 0, 0.7, true, std::nullopt, kDoneLeaveActs);
    switch (to) {
        case VelmorMood::Thinking:
            return row(9, 0.5, 3.5, 1, 0.35, 0.9, true, std::nullopt, kThinkActs);
        case VelmorMood::Done:
            return row(10, 0.45, 5, 1, 0.1, 0.5, false, std::nullopt, {});
        case VelmorMood::Sleep:
            return row(2, 1, 1.2, 1, 0, 2.5, false, 1.4, {});
        default:
            return row(8, 0.55, 4, 1, 0, 0.6, true, std::nullopt, kAnyActs);
    }
}

}  // namespace velmor
