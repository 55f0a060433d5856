#include <gtest/gtest.h>

#include "Velmor/sheet/VelmorAfterMotion.h"
#include "Velmor/sheet/VelmorKeptPages.h"

namespace velmor {
namespace {

using P = VelmorPage;

TEST(VelmorKeptPages, LeastRecentlyShownGoesFirstAndPrewarmedLast) {
    VelmorKeptPages k;
    k.prewarm(3);
    EXPECT_EQ(k.kept(), (std::vector{P::Chat, P::Settings}));
    k.shown(P::Today, std::nullopt);
    k.shown(P::Files, P::Today);
    k.shown(P::Ideas, P::Files);
    // Today, least recently shown, leaves; Settings, never shown, stays for now.
    EXPECT_EQ(k.kept(), (std::vector{P::Chat, P::Settings, P::Files, P::Ideas}));
    k.shown(P::Needs, P::Ideas);
    EXPECT_EQ(k.kept(), (std::vector{P::Chat, P::Settings, P::Ideas, P::Needs}));
    k.shown(P::Sessions, P::Needs);
    EXPECT_EQ(k.kept(), (std::vector{P::Chat, P::Settings, P::Needs, P::Sessions}));
    // Chat is never counted nor evicted.
    k.shown(P::Chat, P::Sessions);
    EXPECT_EQ(k.kept().size(), 4u);
}

TEST(VelmorKeptPages, ShownAndFromAreProtected) {
    VelmorKeptPages k;
    k.shown(P::Today, std::nullopt);
    k.shown(P::Files, P::Today);
    k.shown(P::Ideas, P::Files);
    // Back to Today (the oldest), from Ideas: neither may go; Files does.
    k.shown(P::Decisions, P::Today);
    EXPECT_EQ(k.kept(), (std::vector{P::Today, P::Ideas, P::Decisions}));
    EXPECT_EQ(k.now(P::Needs), (std::vector{P::Today, P::Ideas, P::Decisions, P::Needs}));
    EXPECT_EQ(k.now(std::nullopt), k.kept());
}

TEST(VelmorAfterMotion, BurstRunsOneStepPerFrame) {
    double clock = 100;
    VelmorAfterMotion m([&] { return clock; });
    EXPECT_NEAR(m.book(), 0.45, 1e-9);
    EXPECT_NEAR(m.book(), 0.45 + 1.0 / 60, 1e-9);
    EXPECT_NEAR(m.book(), 0.45 + 2.0 / 60, 1e-9);
    clock += 5;
    EXPECT_NEAR(m.book(), 0.45, 1e-9);
}

}  // namespace
}  // namespace velmor
