// Once warm, a step of the character and of the morph engine takes nothing from the heap: each
// counts operator new (the benches' counter, which replaces it for this whole program) over many
// frames after a warm-up, per mood or form and at the island's and the floating size.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "Velmor/character/MorphTable.h"
#include "Velmor/character/VelmorCharacter.h"
#include "Velmor/character/VelmorMorph.h"
#include "bench/app/AllocationCount.h"

namespace velmor {
namespace {

constexpr double kSizes[] = {36, 80};

template <class Step>
long allocationsOver(int frames, Step&& step) {
    const long before = bench::allocations();
    for (int i = 0; i < frames; ++i) step();
    return bench::allocations() - before;
}

TEST(WarmFrameAllocation, CharacterStepPerMoodAndSize) {
    for (VelmorMood mood : kAllMoods) {
        for (double size : kSizes) {
            VelmorCharacter c(VelmorMood::Liquid, size, VelmorTheme::Notch, VelmorRandom{1, false});
            c.enter(mood);
            VelmorFrame f;
            f.particles.reserve(VelmorCharacter::kMaxParticles);
            double t = 0;
            auto step = [&] { c.frame(t += 1.0 / 60, f); };
            allocationsOver(600, step);
            EXPECT_EQ(allocationsOver(600, step), 0) << rawValue(mood) << " at " << size;
        }
    }
}

TEST(WarmFrameAllocation, MorphStepPerFormAndSize) {
    for (VelmorForm form : morph::kMorphForms) {
        for (double size : kSizes) {
            VelmorMorph m(std::make_unique<VelmorCharacter>(VelmorMood::Liquid, size, VelmorTheme::Dark,
                                                            VelmorRandom{1, false}));
            VelmorFrame f;
            double t = 0;
            m.go(form, false);
            auto step = [&] { m.frame(t += 1.0 / 60, 30, size, f); };
            allocationsOver(240, step);
            EXPECT_EQ(allocationsOver(300, step), 0) << rawValue(form) << " at " << size;
        }
    }
}

// Forms crossing over and leaving for the drop hand their storage on rather than freeing it: the
// frames between changes allocate nothing, though a change itself may.
TEST(WarmFrameAllocation, MorphStepsAcrossFormChanges) {
    VelmorMorph m(std::make_unique<VelmorCharacter>(VelmorMood::Liquid, 80, VelmorTheme::Notch,
                                                    VelmorRandom{1, false}));
    VelmorFrame f;
    double t = 0;
    const VelmorForm cycle[] = {VelmorForm::Flame, VelmorForm::Water, VelmorForm::Alert, VelmorForm::Rest};
    auto round = [&] {
        long frames = 0;
        for (VelmorForm form : cycle) {
            m.go(form, false);
            frames += allocationsOver(90, [&] { m.frame(t += 1.0 / 60, 30, 80, f); });
        }
        return frames;
    };
    round();
    round();
    EXPECT_EQ(round(), 0);
}

}  // namespace
}  // namespace velmor
