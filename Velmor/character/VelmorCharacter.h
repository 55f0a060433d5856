#pragma once
// The procedural liquid drop: one instance per drawn character. Each frame is computed from the
// current mood's pose and a little remembered state (channel springs, the transition's actions,
// bend and stretch, the face spring, outline impulses, orbiting dots and particles). Given the same
// time stamps, inputs and a seeded random source it gives the same frames on every run.
//
// Main thread only; not copyable. Time stamps that repeat or go back give a zero step, a jump
// advances at most 0.05 s, and a time stamp that is not a number counts as a repeat.

#include <array>
#include <optional>
#include <vector>

#include "Velmor/character/VelmorFrame.h"
#include "Velmor/character/VelmorMood.h"
#include "Velmor/character/VelmorRandom.h"
#include "Velmor/character/VelmorRecipe.h"
#include "Velmor/character/VelmorTheme.h"

namespace velmor {

class VelmorCharacter {
public:
    static constexpr std::size_t kMaxParticles = 80;
    static constexpr std::size_t kMaxImpulses = 10;

    struct Impulse {
        double a = 0;
        double amp = 0;
        double age = 0;
    };

    VelmorCharacter(VelmorMood mood, double size, VelmorTheme theme, VelmorRandom random);
    VelmorCharacter(const VelmorCharacter&) = delete;
    VelmorCharacter& operator=(const VelmorCharacter&) = delete;

    // Inputs, set by the owner between frames.
    double size;
    VelmorTheme theme;
    double speed = 1;
    bool reduceMotion = false;
    std::optional<VelmorPoint> gaze;
    // How far the gaze moves the face, in hundredths of the size: a gaze beyond is held to these.
    static constexpr double kGazeReachX = 2.2;
    static constexpr double kGazeReachY = 1.6;

    double random() { return m_rnd.next(); }
    // The source's state: with a seeded source, how far it has advanced tells how many draws ran.
    const VelmorRandom& randomSource() const { return m_rnd; }
    // The per-character offset of the pose clock, which the morph's shape clock adds too.
    double seed() const { return m_seed; }
    // While a morph form shows the drop's own particles are not drawn.
    void clearParticles() { m_ps.clear(); }
    void enter(VelmorMood mood);
    VelmorFrame frame(double t);
    // The same step, writing into `out` and reusing its storage: no allocation once warm.
    void frame(double t, VelmorFrame& out);

    static std::array<VelmorPoint, VelmorFrame::kPoints> geom(const VelmorPose& pose);

    // Read-outs for tests and the drop view.
    VelmorMood mood() const { return m_cur; }
    double timeInMood() const { return m_S; }
    const std::vector<VelmorParticle>& particleList() const { return m_ps; }
    const std::vector<Impulse>& impulses() const { return m_imp; }
    const std::array<double, Ch::kCount>& springOffsets() const { return m_off; }
    const std::array<double, Ch::kCount>& springVelocities() const { return m_offV; }
    const std::array<double, Ch::kCount>& channelVelocities() const { return m_vv; }
    // Every channel spring, the bend and stretch springs and the face spring are still.
    bool springsAtRest() const;
    // The last frame stands still enough to freeze on: on the floor and not squashing. A hopping
    // mood (done, urgent) is caught between hops, never in the air.
    bool resting() const;
    // The face has reached where the last frame's gaze and pose put it, and stays.
    bool faceAtRest() const;
    // Resting but for the last of the springs' travel, which no longer shows: a slow recipe (falling
    // asleep, waking) spends seconds on it. settleSprings() then ends it at the mood's own pose.
    bool restingToTheEye() const;
    void settleSprings();

private:
    struct Ctx {
        VelmorPoint centre;
        double radius = 30;
    };
    struct Transition {
        bool start = true;
        std::optional<std::array<std::string, 3>> col;
        std::optional<std::string> tint;
        std::optional<VelmorEyes> eyes;
        std::optional<VelmorMouth> mouth;
    };
    struct FaceSpring {
        double x = 0;
        double y = 0;
        double vx = 0;
        double vy = 0;
    };

    void fx(VelmorMood mood, const Ctx& ctx, double prevS, double S, double dt);
    void land(const Ctx& ctx);
    void spawn(VelmorParticle p);
    void stepP(double dt);
    void shapes(VelmorFrame& out, VelmorPoint bc) const;
    bool small() const { return size < 60; }

    VelmorMood m_cur;
    VelmorRandom m_rnd;
    double m_seed = 0;
    std::vector<VelmorParticle> m_ps;
    std::vector<VelmorParticle> m_psNext;
    std::vector<Impulse> m_imp;
    std::array<double, Ch::kCount> m_off{};
    std::array<double, Ch::kCount> m_offV{};
    std::array<std::optional<double>, Ch::kCount> m_cv{};
    std::array<double, Ch::kCount> m_vv{};
    double m_S = 0;
    double m_prevS = 0;
    double m_b = 0, m_bv = 0, m_l = 0, m_lv = 0;
    std::array<std::optional<VelmorPoint>, 3> m_dp{};
    std::optional<FaceSpring> m_fs;
    VelmorPoint m_faceTarget{};
    std::optional<double> m_lt;
    VelmorRecipe m_rec = VelmorRecipe::none();
    std::optional<Transition> m_tr;
    std::optional<std::array<std::string, 3>> m_rcol;
    std::optional<std::string> m_rtint;
    std::optional<VelmorEyes> m_reyes;
    std::optional<VelmorMouth> m_rmouth;
};

}  // namespace velmor
