/*
 * Animates the drop: each call of frame turns a time stamp into a full set of drawing data. A mood
 * change is only noted by enter; the next frame measures how far the last shown pose is from the
 * new one, stores that as spring offsets and lets them run down to zero on top of the new pose.
 * frame works in a fixed order, because later steps read what earlier ones wrote: pose, springs,
 * recipe actions, channel memory, outline, face, dots, then particles. Channel values and speeds
 * kept from one frame drive the next change of mood, the stretch and the lag of the tip.
 */
#include "Velmor/character/VelmorCharacter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Velmor/character/AV.h"
#include "Velmor/character/VelmorPoses.h"

namespace velmor {

namespace {

constexpr double kPi = std::numbers::pi;

// Rounds down, so the result is in 0 to 1 for negative input too: -0.3 gives 0.7.
double fract(double v) {
    return v - std::floor(v);
}

// A periodic event of period P and phase phi fires when the time in mood passes P * (k + phi).
bool fires(double prevS, double S, double P, double phi) {
    // With P = 6.5 and phi = 0.3 the first crossing is at 1.95: going from 1.94 to 1.96 takes the
    // floor from -1 to 0. A step across several crossings still fires once, and a step of no time
    // does not fire.
    return S > prevS && std::floor(prevS / P - phi) != std::floor(S / P - phi);
}

// Turns p by `angle` about (50, pY), as the outline is turned.
VelmorPoint turn(VelmorPoint p, double angle, double pY) {
    if (angle == 0) return p;
    const double c = std::cos(angle);
    const double s = std::sin(angle);
    return {50 + (p.x - 50) * c - (p.y - pY) * s, pY + (p.x - 50) * s + (p.y - pY) * c};
}

// A point at `height` units above the floor on the body's axis, leant, turned and shifted.
VelmorPoint onAxis(const VelmorPose& B, double height) {
    // Applies scale, lean, turn and shift in the same order as geom, so a point placed here keeps
    // its place inside the outline. The pivot pY is the body's centre, 26.4 above the floor,
    // scaled with the body.
    const double sy = B[Ch::sy];
    const double pY = 88 - 26.4 * sy;
    VelmorPoint p{50 + height * sy * B[Ch::lean], 88 - height * sy};
    p = turn(p, B[Ch::tilt], pY);
    return {p.x + B[Ch::dx], p.y - B[Ch::hop]};
}

const char* dotColour(VelmorTheme theme) {
    switch (theme) {
        case VelmorTheme::Light:
            return "#1a2140";
        case VelmorTheme::Dark:
            return "#4a5d96";
        case VelmorTheme::Notch:
            return "#9fb2ee";
    }
    return "#1a2140";
}

}  // namespace

VelmorCharacter::VelmorCharacter(VelmorMood mood, double size_, VelmorTheme theme_, VelmorRandom random)
    : size(size_), theme(theme_), m_cur(mood), m_rnd(random) {
    // Each push into these lists is checked against the same limits, so they do not grow after
    // this, and both particle lists keep enough room when they are swapped.
    m_ps.reserve(kMaxParticles);
    m_psNext.reserve(kMaxParticles);
    m_imp.reserve(kMaxImpulses);
    m_seed = m_rnd.next() * 10;
}

// Entering the current mood again does nothing, so its clock runs on.
void VelmorCharacter::enter(VelmorMood mood) {
    if (mood == m_cur) return;
    // Keeps the colours, eyes and mouth last shown, which frame blends or switches away from. The
    // true flag asks the next frame to seed the springs.
    m_tr = Transition{true, m_rcol, m_rtint, m_reyes, m_rmouth};
    // The recipe depends on both moods, so it must be looked up before m_cur is overwritten.
    m_rec = VelmorRecipe::recipe(m_cur, mood);
    m_cur = mood;
    m_S = 0;
    // Both clocks restart together; otherwise the event test would compare the new mood's time
    // with the old one's.
    m_prevS = 0;
}

// Comparing with exact zero works because frame sets a spring to zero once it is small and slow
// enough.
bool VelmorCharacter::springsAtRest() const {
    for (int i = 0; i < Ch::kCount; ++i) {
        if (m_off[i] != 0 || m_offV[i] != 0) return false;
    }
    return true;
}

// Before the first frame there is no stored hop, and it counts as 0.
bool VelmorCharacter::resting() const {
    const double hop = m_cv[Ch::hop].value_or(0);
    return std::abs(hop) < 0.05 && std::abs(m_vv[Ch::hop]) < 0.5 && std::abs(m_vv[Ch::sy]) < 0.1 &&
           springsAtRest();
}

// The target is the one the last frame stored, so a gaze changed since then does not count until
// the next frame. Without a face spring there is nothing to settle.
bool VelmorCharacter::faceAtRest() const {
    // A tenth of a point off and slower than a point a second: no frame would show it move.
    return !m_fs || (std::abs(m_fs->x - m_faceTarget.x) < 0.1 && std::abs(m_fs->y - m_faceTarget.y) < 0.1 &&
                     std::abs(m_fs->vx) < 1 && std::abs(m_fs->vy) < 1);
}

bool VelmorCharacter::restingToTheEye() const {
    // A hundredth of a shape channel's unit (under a third of a point of a 30-point drop), a
    // twentieth of a strength: the glow, the tint, the shine and the dots, which fall asleep
    // slowest (dots under a fiftieth are not drawn at all).
    constexpr double kTail = 0.01;
    constexpr double kTailSpeed = 0.1;
    constexpr double kStrengthTail = 0.05;
    constexpr double kStrengthTailSpeed = 0.1;
    const double hop = m_cv[Ch::hop].value_or(0);
    // The negation makes a value that is not a number count as moving.
    if (!(std::abs(hop) < 0.05 && std::abs(m_vv[Ch::hop]) < 0.5 && std::abs(m_vv[Ch::sy]) < 0.1))
        return false;
    // A phase (of the wobble, the lobes, the ripple, an angle) is left out: it moves on its own
    // while the mood plays and stops with the frame, and its spring's offset grows with the clock.
    for (int i = 0; i < Ch::kCount; ++i) {
        if (Ch::angle(i) || i == Ch::wobP || i == Ch::lobeP || i == Ch::rippleP) continue;
        const double tail = Ch::faceSet(i) ? kStrengthTail : kTail;
        const double speed = Ch::faceSet(i) ? kStrengthTailSpeed : kTailSpeed;
        if (std::abs(m_off[i]) >= tail || std::abs(m_offV[i]) >= speed) return false;
    }
    return true;
}

// Drops what is left of the springs. The next frame then jumps by those offsets, so the call suits
// a moment when they are too small to see.
void VelmorCharacter::settleSprings() {
    m_off.fill(0);
    m_offV.fill(0);
}

VelmorFrame VelmorCharacter::frame(double t) {
    VelmorFrame out;
    frame(t, out);
    return out;
}

void VelmorCharacter::frame(double t, VelmorFrame& out) {
    // Time step. A time stamp that is not a number repeats the last one.
    if (!std::isfinite(t)) t = m_lt.value_or(0);
    // The first frame has no earlier stamp and takes a step of zero.
    double dt = m_lt ? t - *m_lt : 0;
    // A stamp that runs backwards gives no step, and a gap of two seconds counts as 0.05. Speed is
    // applied after the clamp, so it can make the step longer than that.
    dt = std::clamp(dt, 0.0, 0.05) * speed;
    // Catches a speed that is negative or not finite.
    if (!std::isfinite(dt) || dt < 0) dt = 0;
    m_lt = t;
    m_S += dt;

    // Clock and pose.
    const double clock = reduceMotion ? AV::staticClock(m_cur) : t * speed + m_seed;
    // m_S adds up the clamped steps while the pose clock follows the time stamp itself, so after a
    // long gap the clock moves on and the time in mood barely does. Reduced motion replaces both
    // with fixed values.
    const double inMood = reduceMotion ? AV::staticS(m_cur) : m_S;
    VelmorPose& B = out.B;
    B = VelmorPose{};
    VelmorPoses::apply(m_cur, B, clock, inMood);

    // Recipe in force.
    const VelmorRecipe rec = reduceMotion ? VelmorRecipe::reduced() : m_rec;

    // Seed the springs once per change from what the last frame showed.
    if (m_tr && m_tr->start) {
        // Cleared at once: seeding again on a later frame would keep pulling the springs back out.
        m_tr->start = false;
        for (int i = 0; i < Ch::kCount; ++i) {
            double d = 0;
            if (m_cv[i]) {
                // New pose plus offset equals what was last shown, so the change starts without a
                // jump.
                d = *m_cv[i] - B[i];
                // Angles go the short way round: from 3.0 to -3.0 the difference of 6.0 becomes
                // about -0.28.
                if (Ch::angle(i)) d = AV::wrapped(d);
                if (!std::isfinite(d)) d = 0;
            }
            m_off[i] = d;
            // The spring starts with the speed the channel was shown moving at, so motion carries
            // over into the new mood.
            m_offV[i] = std::isfinite(m_vv[i]) ? m_vv[i] : 0;
        }
    }

    // Springs.
    const int n = std::max(1, static_cast<int>(std::ceil(dt / 0.012)));
    // Sub-steps last at most 0.012 seconds: a step of 0.05 is cut into five of 0.01. A step of
    // zero still gives one sub-step, with h = 0, which changes nothing.
    const double h = dt / n;
    for (int i = 0; i < Ch::kCount; ++i) {
        if (m_off[i] == 0 && m_offV[i] == 0) continue;
        const bool face = Ch::faceSet(i);
        // The channels of the face set follow the recipe's second pair of constants and can settle
        // at a different pace from the body.
        const double w = face ? rec.cw : rec.w;
        const double z = face ? rec.cz : rec.z;
        for (int k = 0; k < n; ++k) {
            // A damped spring towards zero, w being its frequency and z its damping ratio. The
            // speed is updated first and the offset uses the new speed; the other order would add
            // energy and could make a stiff spring grow.
            m_offV[i] += (-w * w * m_off[i] - 2 * z * w * m_offV[i]) * h;
            m_off[i] += m_offV[i] * h;
        }
        // Without this cut the springs would creep towards zero without reaching it, and
        // springsAtRest would stay false.
        if (std::abs(m_off[i]) < 0.0001 && std::abs(m_offV[i]) < 0.001) {
            m_off[i] = 0;
            m_offV[i] = 0;
        }
    }

    // Shown channels.
    auto& c = B.c;
    for (int i = 0; i < Ch::kCount; ++i) c[i] += m_off[i];

    // Recipe actions.
    if (!reduceMotion && m_S < 4) {
        // Actions change the channels before they are stored below, so their movement counts in
        // the speeds and in the start of the next mood change. A key not named here has no effect.
        for (const VelmorRecipe::Action& a : rec.act) {
            const double v = AV::kf(a.track, m_S);
            if (a.key == "sq") {
                if (v != 0) {
                    // A squash makes the drop lower and wider: v = 0.2 gives 0.8 of the height and
                    // about 1.2 times the width. v has to stay below 1.
                    c[Ch::sy] *= 1 - v;
                    c[Ch::sx] /= std::pow(1 - v, 0.8);
                }
            } else if (a.key == "lookY") {
                c[Ch::lookY] += v;
            } else if (a.key == "eyeR") {
                c[Ch::eyeR] += v;
            } else if (a.key == "hop") {
                c[Ch::hop] += v;
            } else if (a.key == "tip") {
                c[Ch::tip] += v;
            }
        }
    }

    // Channel memory.
    for (int i = 0; i < Ch::kCount; ++i) {
        if (m_cv[i] && dt > 0) {
            double d = c[i] - *m_cv[i];
            // An angle passing the seam of its range would otherwise read as nearly a full turn in
            // one frame.
            if (Ch::angle(i)) d = AV::wrapped(d);
            m_vv[i] = d / dt;
        } else {
            m_vv[i] = 0;
        }
        // Stored before the stretch, tip lag and glance are added. Those are worked out afresh
        // each frame and would otherwise feed back into the speeds and the springs.
        m_cv[i] = c[i];
    }

    // Stretch: rising stretches the drop, falling squats it.
    if (!reduceMotion) {
        // The share follows the hop's speed: 20 units a second give 1.044 times the height, and
        // the clamp holds it between 0.93 and 1.09. The width changes the other way.
        const double q = 0.0022 * m_vv[Ch::hop];
        const double k = std::clamp(1 + q, 0.93, 1.09);
        c[Ch::sy] *= k;
        c[Ch::sx] /= std::pow(k, 0.8);
    }

    // Palette and tint.
    if (m_tr) {
        // The colours wait rec.cd seconds and then blend over rec.cdur, or 0.6 seconds when that
        // is unset. Reduced motion blends over 1.2 seconds from the start.
        const double G = reduceMotion ? AV::smoothstep(m_S / 1.2)
                                      : AV::smoothstep((m_S - rec.cd) / rec.cdur.value_or(0.6));
        if (m_tr->col) {
            out.col = AV::mixP(*m_tr->col, B.col, G);
        } else {
            out.col = B.col;
        }
        out.tint = m_tr->tint ? AV::mix(*m_tr->tint, B.tint, G) : B.tint;
    } else {
        out.col = B.col;
        out.tint = B.tint;
    }
    // What was shown is kept, not what was aimed at, so a change in the middle of a blend starts
    // from the mixed colour.
    m_rcol = out.col;
    m_rtint = out.tint;

    // Eyes, mouth and blink.
    double bl = B.blink;
    VelmorEyes eyes = B.eyes;
    VelmorMouth mouth = B.mouth;
    if (m_tr && !reduceMotion) {
        const VelmorEyes oldEyes = m_tr->eyes.value_or(B.eyes);
        const VelmorMouth oldMouth = m_tr->mouth.value_or(B.mouth);
        if (rec.eyesLate && m_S < *rec.eyesLate) {
            mouth = oldMouth;
            eyes = oldEyes;
            // The old open eyes close to 8% by the moment the new ones take over.
            if (oldEyes == VelmorEyes::Open) bl *= 1 - 0.92 * AV::smoothstep(m_S / *rec.eyesLate);
        } else if (rec.blink && m_S < 0.26) {
            // The blink lasts 0.26 seconds and is most closed at 0.13, where the cosine passes
            // zero. Eyes and mouth switch at that moment, so the change is hidden; the floor of
            // 0.08 keeps a slit.
            if (m_S < 0.13) {
                eyes = oldEyes;
                mouth = oldMouth;
            }
            bl *= std::max(std::abs(std::cos(kPi * m_S / 0.26)), 0.08);
        }
    }
    m_reyes = eyes;
    m_rmouth = mouth;

    // Bend and stretch springs: the tip lags sideways motion and grows while rising.
    if (!reduceMotion) {
        // The tip leans against sideways motion, hence the minus signs. The clamps keep a sudden
        // jump of a channel from throwing it far.
        const double bT = std::clamp(-0.25 * m_vv[Ch::lean] - 0.03 * m_vv[Ch::dx], -0.6, 0.6);
        const double lT = std::clamp(0.006 * m_vv[Ch::hop], -0.3, 0.35);
        for (int k = 0; k < n; ++k) {
            // Both springs are lightly damped, at ratios of about 0.47 and 0.38, so the tip swings
            // past its target before it settles.
            m_bv += (90 * (bT - m_b) - 9 * m_bv) * h;
            m_b += m_bv * h;
            m_lv += (110 * (lT - m_l) - 8 * m_lv) * h;
            m_l += m_lv * h;
        }
    }
    c[Ch::tipA] += m_b;
    c[Ch::tip] *= 1 + m_l;

    // Glance.
    if (!reduceMotion && c[Ch::glanceK] > 0.01) {
        // Added after the channel memory, so a glance does not become a spring offset at the next
        // change of mood.
        const VelmorPoint g = AV::glance(clock);
        c[Ch::lookX] += c[Ch::glanceK] * g.x;
        c[Ch::lookY] += c[Ch::glanceK] * g.y;
    }

    // Outline and body centre.
    out.points = geom(B);
    const VelmorPoint bc = onAxis(B, 26.4);
    out.bc = bc;

    // Impulses push the outline along its directions from the centre.
    if (!m_imp.empty()) {
        for (VelmorPoint& p : out.points) {
            const double dxp = p.x - bc.x;
            const double dyp = p.y - bc.y;
            double r = std::hypot(dxp, dyp);
            // A point right on the centre has no direction; a length of 1 avoids dividing by zero
            // and leaves it in place.
            if (r == 0) r = 1;
            const double th = std::atan2(dyp, dxp);
            double s = 0;
            for (const Impulse& im : m_imp) {
                const double d = AV::wrapped(th - im.a);
                // A ripple that decays with age, swings at 22 radians a second and fades away from
                // the impulse's angle im.a. At age 0 it is already at sin(0.3), about 0.3 of its
                // strength.
                s += im.amp * std::exp(-4.5 * im.age) * std::sin(22 * im.age + 0.3) * std::exp(-4 * d * d);
            }
            p.x += s * dxp / r;
            p.y += s * dyp / r;
        }
        for (Impulse& im : m_imp) im.age += dt;
        // At 1.6 seconds the decay is below a thousandth, so removal does not show.
        std::erase_if(m_imp, [](const Impulse& im) { return im.age >= 1.6; });
    }

    // Bounds.
    out.box = {out.points[0].x, out.points[0].y, out.points[0].x, out.points[0].y};
    // The box covers the outline after the impulses; dots and particles can lie outside it.
    for (const VelmorPoint& p : out.points) {
        out.box.x0 = std::min(out.box.x0, p.x);
        out.box.y0 = std::min(out.box.y0, p.y);
        out.box.x1 = std::max(out.box.x1, p.x);
        out.box.y1 = std::max(out.box.y1, p.y);
    }

    // The highlight sits on the outline point up and to the left of the centre.
    std::size_t hi = 0;
    double best = 0;
    for (std::size_t i = 0; i < out.points.size(); ++i) {
        // The sum is zero for a point at -2.3 radians, which is up and to the left because y grows
        // downward.
        const double d =
            std::abs(AV::wrapped(std::atan2(out.points[i].y - bc.y, out.points[i].x - bc.x) + 2.3));
        if (i == 0 || d < best) {
            best = d;
            hi = i;
        }
    }
    const VelmorPoint hp = out.points[hi];

    // Face anchor and its follow spring.
    out.fp = onAxis(B, 23.4);
    double gx = 0, gy = 0;
    if (gaze && std::isfinite(gaze->x) && std::isfinite(gaze->y)) {
        // The limits keep the face on the body however far away the gaze point lies; a gaze that
        // is not finite counts as none.
        gx = std::clamp(gaze->x, -kGazeReachX, kGazeReachX);
        gy = std::clamp(gaze->y, -kGazeReachY, kGazeReachY);
    }
    const double Tx = out.fp.x + c[Ch::lookX] + gx;
    const double Ty = out.fp.y + c[Ch::lookY] + gy;
    m_faceTarget = VelmorPoint{Tx, Ty};
    // The first frame puts the face straight on its target, as reduced motion does each time, so
    // it does not fly in from elsewhere.
    if (!m_fs || reduceMotion) {
        m_fs = FaceSpring{Tx, Ty, 0, 0};
    } else {
        for (int k = 0; k < n; ++k) {
            // 576 is 24 squared and 26.4 is 2 * 0.55 * 24: a frequency of 24 with a damping ratio
            // of 0.55, quick with a slight overshoot.
            m_fs->vx += (576 * (Tx - m_fs->x) - 26.4 * m_fs->vx) * h;
            m_fs->x += m_fs->vx * h;
            m_fs->vy += (576 * (Ty - m_fs->y) - 26.4 * m_fs->vy) * h;
            m_fs->y += m_fs->vy * h;
        }
    }
    out.fx = m_fs->x;
    out.fy = m_fs->y;

    // Eye spacing.
    out.ex = 10 * std::pow(c[Ch::sx], 0.7);

    // Orbiting dots.
    out.dots.clear();
    const VelmorPoint oc = onAxis(B, 22.4);
    const char* dc = dotColour(theme);
    for (int l = 0; l < 3; ++l) {
        if (c[Ch::orbit] < 0.02) {
            // Forgetting the old place keeps a dot that returns later from showing a huge speed on
            // its first frame.
            m_dp[l].reset();
            continue;
        }
        const double phi = l * 2 * kPi / 3 + c[Ch::orbitA];
        const double s = std::sin(phi);
        VelmorFrame::Dot dot;
        dot.x = oc.x + 46 * std::cos(phi);
        // The path is a flat ellipse, 46 wide and 11 high, tipped by the cosine term. A positive
        // sine puts the dot lower on screen, which counts as in front; there it is larger, up to
        // 3.4 against 1.8 at the back.
        dot.y = oc.y + 11 * s - 6 * std::cos(phi);
        if (m_dp[l] && dt > 0 && !reduceMotion) {
            dot.vx = (dot.x - m_dp[l]->x) / dt;
            dot.vy = (dot.y - m_dp[l]->y) / dt;
        }
        m_dp[l] = VelmorPoint{dot.x, dot.y};
        dot.r = 2.6 + 0.8 * s;
        dot.front = s > 0;
        dot.opacity = std::min(c[Ch::orbit], 1.0) * (dot.front ? 1 : 0.85);
        if (dot.front && c[Ch::tintK] > 0.2) {
            dot.fill = AV::mix(dc, "#8ab8ff", std::clamp(0.35 * c[Ch::tintK], 0.0, 1.0));
        } else {
            dot.fill = dc;
        }
        out.dots.push_back(std::move(dot));
    }

    // Effects and particles.
    if (reduceMotion) {
        m_ps.clear();
        m_imp.clear();
    } else {
        // The radius is 30 at normal scale, the same as the base radius in geom.
        const Ctx ctx{bc, 15 * (c[Ch::sx] + c[Ch::sy])};
        // fx needs the earlier time in mood, so m_prevS moves on after it. Particles made here
        // take their first step in this same frame, while a new impulse shows from the next one
        // because the outline is already done.
        fx(m_cur, ctx, m_prevS, m_S, dt);
        m_prevS = m_S;
        stepP(dt);
    }
    shapes(out, bc);

    // Highlight.
    double ddx = bc.x - hp.x;
    double ddy = bc.y - hp.y;
    double len = std::hypot(ddx, ddy);
    if (len == 0) len = 1;
    // The unit vector points from the outline inward, so the highlight's centre ends up 7.5 scaled
    // units inside the edge.
    out.n = {ddx / len, ddy / len};
    out.rotd = std::atan2(out.n.y, out.n.x) * 180 / kPi + 90;
    out.sc = (c[Ch::sx] + c[Ch::sy]) / 2;
    out.hc = {hp.x + 7.5 * out.sc * out.n.x, hp.y + 7.5 * out.sc * out.n.y};
    out.shO = std::clamp(c[Ch::shine], 0.0, 1.5);

    // The tint flag and the face.
    out.tinted = c[Ch::tintK] > 0.2;
    out.eyes = eyes;
    out.mouth = mouth;
    out.bl = bl;
}

std::array<VelmorPoint, VelmorFrame::kPoints> VelmorCharacter::geom(const VelmorPose& B) {
    std::array<VelmorPoint, VelmorFrame::kPoints> pts{};
    // Has to be a whole number: with a fraction, the sine of k * th would not meet itself after a
    // full turn and the outline would show a step at the top.
    const double k = std::clamp(std::round(B.ripK), 4.0, 6.0);
    const double sy = B[Ch::sy];
    const double pY = 88 - 26.4 * sy;
    for (int i = 0; i < VelmorFrame::kPoints; ++i) {
        const double th = i * 2 * kPi / VelmorFrame::kPoints - kPi / 2;
        // Distance in angle from the tip, wrapped so that it stays small on both sides of the
        // seam.
        const double J = AV::wrapped(th - (B[Ch::tipA] - kPi / 2));
        const double P = AV::wrapped(th - B[Ch::bumpA]);
        const double V = AV::wrapped(th - B[Ch::rippleA]);
        const double wp = B[Ch::wobP];
        // Three waves of whole numbers per turn, faded by 85% at the tip so that it stays steady.
        const double wobble = (0.6 * std::sin(2 * th + 0.8 * wp) + 0.35 * std::sin(3 * th - 0.55 * wp + 1.3) +
                               0.2 * std::sin(k * th + 1.2 * wp + 0.7)) *
                              0.8 * B[Ch::wob] * (1 - 0.85 * std::exp(-J * J / 0.3025));
        const double lp = B[Ch::lobeP];
        const double rho = 30 + B[Ch::tip] * std::exp(-J * J / 0.1) + wobble +
                           B[Ch::bump] * std::exp(-P * P / 0.2) +
                           B[Ch::lobe] * (0.6 * std::abs(std::cos(3 * th + lp)) +
                                          0.4 * std::abs(std::cos(5 * th - 0.6 * lp + 1)) - 0.55) +
                           B[Ch::ripple] * std::exp(-V * V / 0.36) * std::sin(9 * th - B[Ch::rippleP]);
        const double st = std::sin(th);
        const double x0 = 50 + rho * std::cos(th);
        // The lower half is pressed to 0.88, so a radius of 30 reaches 61.6 + 26.4 = 88 and the
        // drop stands on the floor.
        const double y0 = 61.6 + rho * st * (st > 0 ? 0.88 : 1);
        // Height is scaled from the floor: with sy = 0.9 a top at 31.6 moves to 37.24 and the foot
        // stays.
        const double y = 88 - (88 - y0) * sy;
        const double x = 50 + (x0 - 50) * B[Ch::sx] + (88 - y) * B[Ch::lean];
        const VelmorPoint p = turn({x, y}, B[Ch::tilt], pY);
        pts[static_cast<std::size_t>(i)] = {p.x + B[Ch::dx], p.y - B[Ch::hop]};
    }
    return pts;
}

void VelmorCharacter::fx(VelmorMood mood, const Ctx& ctx, double prevS, double S, double dt) {
    switch (mood) {
        case VelmorMood::Liquid:
            if (fires(prevS, S, 6.5, 0.3)) {
                const double n = std::floor(S / 6.5);
                const double h = std::sin(12.9898 * n + 4.1);
                // The angle comes from a hash of the period's number, not from m_rnd, so a given
                // period repeats its push. It falls within 1.5 radians of the top.
                const double v = (fract(h * 43758.5453) - 0.5) * 3;
                if (m_imp.size() < kMaxImpulses) m_imp.push_back({v - kPi / 2, 1.0, 0});
            }
            break;
        case VelmorMood::Thinking: {
            const double r0 = m_rnd.next();
            // Turns a rate of 1.1 motes a second into a chance per frame: about 0.018 for a step
            // of 0.016. The number is drawn each frame, whether or not a mote follows.
            if (r0 < 1.1 * dt * (small() ? 0.45 : 1)) {
                const double r1 = m_rnd.next();
                const double r2 = m_rnd.next();
                VelmorParticle p;
                p.k = VelmorParticle::Kind::Mote;
                p.L = VelmorParticle::Layer::Inner;
                // Inner particles are placed relative to the body's centre, which shapes adds
                // back, so they travel with the drop.
                p.x = (r2 - 0.5) * ctx.radius * 1.1;
                p.y = 0.25 * ctx.radius;
                p.vy = -(6 * r1 + 7);
                p.r = 0.7 + 0.7 * r1;
                p.life = 1.6 + r1;
                spawn(p);
            }
            if (fires(prevS, S, 4.5, 0.82)) {
                if (m_imp.size() < kMaxImpulses) m_imp.push_back({-kPi / 2, 1.6, 0});
                for (int i = 0; i < 3; ++i) {
                    const double rA = m_rnd.next();
                    const double rB = m_rnd.next();
                    if (m_ps.size() < kMaxParticles) {
                        VelmorParticle p;
                        p.k = VelmorParticle::Kind::Mote;
                        p.L = VelmorParticle::Layer::Inner;
                        p.x = (rB - 0.5) * ctx.radius * 1.1;
                        p.y = 0.25 * ctx.radius;
                        p.vy = -1.8 * (6 * rA + 7);
                        p.r = 0.7 + 0.7 * rA;
                        p.life = 1.6 + rA;
                        p.seed = m_rnd.next();
                        m_ps.push_back(p);
                    }
                }
            }
            break;
        }
        case VelmorMood::Done:
            // The splash comes 0.86 seconds into the mood and then every 2 seconds.
            if (fires(prevS, S, 2, 0.43)) land(ctx);
            break;
        case VelmorMood::Urgent:
            break;
        case VelmorMood::Sleep:
            // The first crossing, at 0.56, is held back by the 1.6 second wait, so the first Z
            // rises at 3.36. The count n then alternates the two sizes, starting with the smaller.
            if (S > 1.6 && fires(prevS, S, 2.8, 0.2)) {
                const double n = std::floor(S / 2.8);
                const bool sm = small();
                VelmorParticle p;
                p.k = VelmorParticle::Kind::Z;
                p.L = VelmorParticle::Layer::Front;
                p.x = ctx.centre.x + ctx.radius * (sm ? 1.15 : 0.62);
                p.y = ctx.centre.y - ctx.radius * (sm ? 0.25 : 1.05);
                p.vx = sm ? 5 : 3;
                p.vy = sm ? -2.5 : -6;
                p.r = std::fmod(n, 2) != 0 ? 2.5 : 3.4;
                p.life = sm ? 3.0 : 3.6;
                spawn(p);
            }
            break;
    }
}

// Throws one drop out and up from each side and pushes the outline at the bottom. The three random
// numbers are drawn before the check for room, so a full list uses them up as well.
void VelmorCharacter::land(const Ctx& ctx) {
    for (int side : {-1, 1}) {
        const double r1 = m_rnd.next();
        const double r2 = m_rnd.next();
        const double r3 = m_rnd.next();
        if (m_ps.size() < kMaxParticles) {
            VelmorParticle p;
            p.k = VelmorParticle::Kind::Drop;
            p.L = VelmorParticle::Layer::Front;
            p.x = ctx.centre.x + side * 0.95 * ctx.radius;
            p.y = 86;
            p.vx = side * (38 + 16 * r1);
            p.vy = -(48 + 20 * r2);
            p.r = 1 + 0.4 * r3;
            p.life = 3.0;
            p.seed = m_rnd.next();
            m_ps.push_back(p);
        }
    }
    if (m_imp.size() < kMaxImpulses) m_imp.push_back({kPi / 2, 1.8, 0});
}

// A full list drops the newcomer and keeps the older particles; the seed is drawn only for one
// that is kept.
void VelmorCharacter::spawn(VelmorParticle p) {
    if (m_ps.size() >= kMaxParticles) return;
    p.seed = m_rnd.next();
    m_ps.push_back(p);
}

void VelmorCharacter::stepP(double dt) {
    m_psNext.clear();
    // Splash droplets are appended to m_ps during the walk and stepped later in it.
    for (std::size_t i = 0; i < m_ps.size(); ++i) {
        // A copy, because the splash below appends to this same list. The stepped copy goes to
        // m_psNext, and an expired one is simply not carried over.
        VelmorParticle p = m_ps[i];
        const double age = p.age + dt;
        if (age > p.life) continue;
        p.age = age;
        switch (p.k) {
            case VelmorParticle::Kind::Mote:
                p.x += 3 * std::sin(5 * p.seed + 2 * age) * dt;
                p.y += p.vy * dt;
                break;
            case VelmorParticle::Kind::Z:
                p.x += (p.vx + 3 * std::sin(6 * p.seed + 1.4 * age)) * dt;
                p.y += p.vy * dt;
                break;
            case VelmorParticle::Kind::Drop: {
                const double nvx = p.vx * (1 - 0.5 * dt);
                // Gravity of 260 units a second squared; positive is down. The sideways speed
                // loses about half its value per second.
                const double nvy = p.vy + 260 * dt;
                // Lands when its lower edge, taken as 0.6 of the radius, reaches the floor while
                // falling. The test on the speed lets a drop that starts low rise first.
                if (p.y + 0.6 * p.r >= 88 && nvy > 0) {
                    // Only a large, fast drop splits. The droplets have 0.35 of its radius, so
                    // those of a drop of 2 have 0.7 and cannot split again.
                    if (p.r > 1.4 && std::hypot(nvx, nvy) > 110) {
                        for (int side : {-1, 1}) {
                            if (m_ps.size() < kMaxParticles) {
                                VelmorParticle s;
                                s.k = VelmorParticle::Kind::Drop;
                                s.L = VelmorParticle::Layer::Front;
                                s.x = p.x;
                                s.y = 86.5;
                                s.vx = 30 * side + 0.2 * nvx;
                                s.vy = -45;
                                s.r = 0.35 * p.r;
                                s.life = 1.5;
                                s.seed = m_rnd.next();
                                m_ps.push_back(s);
                            }
                        }
                    }
                    VelmorParticle splat;
                    splat.k = VelmorParticle::Kind::Splat;
                    splat.L = VelmorParticle::Layer::Back;
                    splat.x = p.x;
                    splat.y = 88;
                    splat.vx = nvx;
                    splat.vy = nvy;
                    splat.r = p.r;
                    splat.life = 1.6;
                    splat.seed = p.seed;
                    splat.w0 = p.r;
                    // The splat takes the drop's place in the new list with an age of 0, and the
                    // continue keeps the drop itself out.
                    m_psNext.push_back(splat);
                    continue;
                }
                p.vx = nvx;
                p.vy = nvy;
                p.x += nvx * dt;
                p.y += nvy * dt;
                break;
            }
            case VelmorParticle::Kind::Splat:
                break;
        }
        m_psNext.push_back(p);
    }
    // The old list becomes the scratch space of the next step, with its storage kept.
    std::swap(m_ps, m_psNext);
}

void VelmorCharacter::shapes(VelmorFrame& out, VelmorPoint bc) const {
    out.particles.clear();
    // On a small drop the motes, drops and splats are drawn larger and the Zs larger still; the
    // stored particles keep their own sizes.
    const double m1 = small() ? 1.6 : 1;
    const double m2 = small() ? 3.2 : 1;
    for (const VelmorParticle& p : m_ps) {
        const double u = p.life > 0 ? p.age / p.life : 1;
        VelmorFrame::Shape s;
        s.kind = p.k;
        s.layer = p.L;
        s.x = p.x;
        s.y = p.y;
        if (p.L == VelmorParticle::Layer::Inner) {
            s.x += bc.x;
            s.y += bc.y;
        }
        switch (p.k) {
            case VelmorParticle::Kind::Mote:
                s.r = p.r * m1;
                s.opacity = 0.9 * std::sin(kPi * u);
                break;
            case VelmorParticle::Kind::Z:
                // Grows from 0.75 to 1.1 of its size about 42% into its life and is back at 0.75
                // after 83%.
                s.r = p.r * m2 * (0.75 + 0.35 * std::sin(kPi * std::min(1.2 * u, 1.0)));
                s.rot = (6 * std::sin(5 * p.seed + 1.3 * p.age) - 14) * kPi / 180;
                s.opacity = 0.85 * std::min(2 * p.age, 1.0);
                // Fades out over the last 40% of its life: at u = 0.8 half is left.
                if (u > 0.6) s.opacity *= 1 - (u - 0.6) / 0.4;
                break;
            case VelmorParticle::Kind::Drop:
                s.r = p.r * m1;
                s.vx = p.vx;
                s.vy = p.vy;
                s.opacity = u > 0.8 ? 1 - (u - 0.8) / 0.2 : 1;
                break;
            case VelmorParticle::Kind::Splat: {
                const double g = AV::smoothstep(4 * p.age);
                // The splat spreads for a quarter of a second, from 1.3 to 2.9 times the drop's
                // radius in width, while H sinks from 0.9 to 0.35.
                const double H = p.w0 * m1 * (0.9 - 0.55 * g);
                s.y = 88 - 0.45 * H;
                s.w = p.w0 * m1 * (1.3 + 1.6 * g);
                s.h = 0.5 * H;
                // Solid for half a second, then fading over 1.1, which ends exactly at the splat's
                // life of 1.6.
                s.opacity = p.age <= 0.5 ? 1 : 1 - AV::smoothstep((p.age - 0.5) / 1.1);
                break;
            }
        }
        out.particles.push_back(s);
    }
}

}  // namespace velmor
