/*
 * Advances a layer's stored motion state by one frame and turns the shared puff list into vapour
 * ellipses. tick picks a stepper from the layer's form; the stepper works from the layer's ages,
 * target flag and weight cw, and leaves its result in layer.st. Steam also appends to ctx.puffs, a
 * list held outside the layer, so particles can go on moving puffs after their layer has left. y
 * grows downward, so a negative vy rises. Under reduced motion flame, steam and wax still make
 * their random draws but show nothing from them, while the hourglass settles on a fixed pose.
 */
#include "Velmor/character/MorphMotion.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Velmor/character/AV.h"
#include "Velmor/character/MorphMath.h"
#include "Velmor/character/MorphTable.h"
#include "Velmor/character/VelmorCharacter.h"

namespace velmor::morph {

namespace {

// The countdown nl starts at 0.3 to 0.6 s and is renewed to 0.35 to 0.8 s when it runs out on a
// target layer. A leaving layer adds no licks, but its old ones still age out.
void flame(MLayer& layer, double dt, MotionContext& ctx) {
    MState& st = layer.st;
    st.nl = (st.nl ? *st.nl : 0.3 + 0.3 * ctx.base.random()) - dt;
    for (Lick& l : st.licks) l.age += dt;
    std::erase_if(st.licks, [](const Lick& l) { return !(l.age < l.dur + 0.15); });
    if (ctx.reduceMotion) st.licks.clear();
    if (*st.nl <= 0 && layer.tgt) {
        st.nl = 0.35 + 0.45 * ctx.base.random();
        std::int64_t i = 0;
        if (!(ctx.base.random() < 0.45)) i = ctx.base.random() < 0.5 ? 1 : 2;
        // A slot whose lick is still within its dur stays as it is until the next countdown, so
        // active licks don't share a slot. This return comes before r3 and r4 are drawn, so moving
        // it would shift the random sequence that follows.
        for (const Lick& l : st.licks) {
            if (l.i == i && l.dur > l.age) return;
        }
        const double r3 = ctx.base.random();
        const double r4 = ctx.base.random();
        if (ctx.reduceMotion) return;
        st.licks.push_back({i, 0, 0.5 + 0.25 * r3, i == 0 ? 6 + 4 * r4 : 2.5 + 2 * r4});
    }
}

void steam(MLayer& layer, double dt, std::optional<std::span<const VelmorPoint>> prev, MotionContext& ctx) {
    MState& st = layer.st;
    st.np = st.np.value_or(0.05) - dt;
    st.swell = 0;
    st.next = st.next.value_or(0.3) - dt;
    // The decay over 0.3 s runs before the domes are stepped, so a pop in this frame leaves shake
    // at its full 1.
    st.shake = std::max(st.shake - dt / 0.3, 0.0);
    for (Dome& d : st.domes) {
        d.age += dt;
        // A dome swells for 80 % of its life and collapses in the last 20 %: with a life of 0.5 s
        // it peaks at 0.4 s. A zero life counts as finished, which avoids the division.
        const double x = d.life > 0 ? d.age / d.life : 1;
        d.h = x < 0.8 ? d.amp * smooth(x / 0.8) : d.amp * (1 - smooth((x - 0.8) / 0.2));
        if (x >= 1 && !d.popped) {
            d.popped = true;
            if (layer.cw > 0.6 && !ctx.small) st.shake = 1;
        }
    }
    // Erasing has to follow the loop above; done first, it would remove an expired dome before its
    // pop could set shake.
    std::erase_if(st.domes, [](const Dome& d) { return !(d.age < d.life); });
    if (ctx.reduceMotion) {
        st.domes.clear();
        st.shake = 0;
    }
    if (*st.next <= 0 && layer.tgt) {
        st.next = 0.18 + 0.27 * ctx.base.random();
        const double r2 = ctx.base.random();
        const double r3 = ctx.base.random();
        const double r4 = ctx.base.random();
        if (!ctx.reduceMotion) {
            st.domes.push_back({-kPi / 2 - 1.1 + 2.2 * r2, 0, 0.45 + 0.25 * r3, 7 + 4 * r4, 0, false});
        }
    }
    if (*st.np <= 0 && layer.tgt && layer.cw > 0.6 && prev && !ctx.small) {
        st.np = 0.07 + 0.04 * ctx.base.random();
        const bool near = ctx.base.random() < 0.35;
        const double rp = ctx.base.random();
        // Adding 0.5 before floor rounds to nearest: the near case gives -1, 0 or 1, the other 1
        // to 8. The modulo below wraps -1 to the last outline point, and % n keeps the index
        // inside a shorter outline.
        const long k = near ? long(std::floor(2 * rp - 1 + 0.5)) : long(std::floor(7 * rp + 1 + 0.5));
        double r[6];
        // All six values are drawn before the early returns, so an empty outline or reduced motion
        // uses up as many draws as a real puff.
        for (double& v : r) v = ctx.base.random();
        const std::size_t n = prev->size();
        if (n == 0) return;
        const VelmorPoint p = (*prev)[std::size_t((k + long(kOutline)) % long(kOutline)) % n];
        if (ctx.reduceMotion) return;
        Puff puff;
        puff.life = 1.6 + 0.6 * r[4];
        puff.x = p.x + 2 * r[0] - 1;
        puff.y = p.y + 1.2;
        puff.vx = 0.5 + 4.5 * r[1];
        puff.vy = -(16 + 6 * r[2]);
        puff.r0 = 2.6 + 0.8 * r[3];
        puff.ph = 6 * r[5];
        spawn2(ctx.puffs, puff);
    }
}

void wax(MLayer& layer, double dt, MotionContext& ctx) {
    MState& st = layer.st;
    if (layer.age <= 1.2 || ctx.reduceMotion) {
        st.sag = 0;
    } else {
        // After 1.2 s the sag follows half a sine for 2.5 s, then rests for 2.5 s. At age 2.45 u
        // is 0.5 and the sag is at its full 1.
        const double u = std::fmod(layer.age - 1.2, 5.0) / 2.5;
        st.sag = u < 1 ? std::sin(kPi * u) : 0;
    }
    st.nr = (st.nr ? *st.nr : 0.4 + 0.4 * ctx.base.random()) - dt;
    if (*st.nr <= 0 && layer.tgt && layer.cw > 0.85 && !st.run) {
        st.nr = 2.2 + ctx.base.random();
        const double r2 = ctx.base.random();
        if (ctx.reduceMotion) {
            st.run.reset();
            return;
        }
        // The new run falls through to the code below and gets its position and size in this same
        // frame. nr keeps counting meanwhile, but another run can't start until this one is reset.
        st.run = Run{0, 3 + 0.6 * r2, 0, 0, 0};
    } else {
        if (ctx.reduceMotion) {
            st.run.reset();
            return;
        }
        if (!st.run) return;
    }
    Run& run = *st.run;
    run.age += dt;
    const double g = run.age / run.life;
    // Ending here also keeps sin(kPi * g) from going negative, where pow with exponent 0.7 would
    // give NaN.
    if (g >= 1) {
        st.run.reset();
        return;
    }
    const double W = ctx.small ? 25.3 : 22;
    // The angle falls from kPi + 0.15 to kPi - 0.75, which takes the drip down the left side: with
    // W = 22 from about (19, 64) to (27, 82). Its radius grows from 0 to 3.4 at half life and
    // shrinks back.
    const double th = kPi + 0.15 - 0.9 * smooth(g);
    run.x = 50 + 31.4 * std::cos(th);
    run.y = 89 - 0.98 * W + (W - 0.6) * std::sin(th);
    run.r = 3.4 * std::pow(std::sin(kPi * g), 0.7);
}

void letter(MLayer& layer, MotionContext& ctx) {
    MState& st = layer.st;
    if (layer.tgt) {
        // Negative l is the wait before the first opening; from 0 the cycle repeats every 4.3 s.
        // The first key of act is at -0.12, so its lead-in plays before the first opening, from
        // age 0.83, and not on repeats.
        double l = layer.age - 0.95;
        if (l >= 0) l = std::fmod(l, 4.3);
        double flap = 0, card = 0, act = 0;
        if (l >= -0.12 && l < 2.6) {
            static const std::vector<MKey> kFlap = {{0, 0}, {0.26, 1.07}, {0.38, 0.97}, {0.48, 1}};
            static const std::vector<MKey> kCard = {{0.08, 0}, {0.34, 1.05}, {0.46, 1}};
            static const std::vector<MKey> kAct = {{-0.12, 0}, {0, 0.05}, {0.12, -0.08}, {0.37, 0}};
            if (l >= 0) flap = l < 2.25 ? morphKf(l, kFlap) : 1 - smooth((l - 2.25) * 4);
            // The card is down by 2.22 s and the flap starts to close at 2.25 s; keep that order
            // or the flap shuts on a raised card.
            if (l >= 0.08) card = l < 2 ? morphKf(l, kCard) : 1 - smooth((l - 2) / 0.22);
            act = morphKf(l, kAct);
        }
        if (ctx.reduceMotion) flap = card = act = 0;
        // These copies keep the last pose shown as target. The exit branch scales them down, so a
        // letter that leaves half open closes from there, and one without copies stays shut.
        st.flap0 = flap;
        st.card0 = card;
        st.flap = flap;
        st.card = card;
        st.act = act;
    } else {
        st.flap = st.flap0.value_or(0) * (1 - smooth((layer.exitAge - 0.12) / 0.12));
        st.card = st.card0.value_or(0) * (1 - smooth(layer.exitAge / 0.18));
        st.act = 0;
    }
}

void alert(MLayer& layer, MotionContext& ctx) {
    MState& st = layer.st;
    static const std::vector<MKey> kBeat = {{0, 0}, {0.12, 1}, {0.42, 0}};
    if (layer.tgt) {
        if (ctx.reduceMotion) {
            st.dotY = 17.5;
            st.dotR = 7;
            st.beat = st.beat2 = 0;
            return;
        }
        double s = layer.age - 0.32;
        if (s < 0) {
            st.dotY = st.dotR = 0;
        } else {
            s /= 0.3;
            if (s < 1) {
                st.dotR = 7 * smooth(2.4 * s);
                st.dotY = 7 + 10.5 * smooth(s);
            } else {
                st.dotR = 7;
                st.dotY = 17.5;
            }
        }
        // Phase 9 lies past the last beat key at 0.42. Just after age 0.8 the phase is 0.45, also
        // past it, so the first beat comes when the phase wraps at age 2.15.
        const double ph = layer.age > 0.8 ? std::fmod(layer.age - 0.35, 1.8) : 9;
        st.beat = morphKf(ph, kBeat);
        st.beat2 = morphKf(ph - 0.06, kBeat);
        return;
    }
    const double t = clamp01(layer.exitAge / 0.24);
    // The sine lifts the dot above a plain slide: at t = 0.5 y is 17.5 - 6.25 - 5 = 6.25, and the
    // exit ends at 5.
    st.dotY = 17.5 - 12.5 * smooth(t) + 5 * std::sin(-kPi * t);
    st.dotR = 7 * (1 - smooth((t - 0.55) / 0.45));
    st.beat = st.beat2 = 0;
    if (ctx.reduceMotion) {
        st.dotY = 17.5;
        st.dotR = 7;
    }
}

}  // namespace

// Returns the y of the sand surface, so a smaller value is higher. At drain 0.5 H is 13: the peak
// at x = 50 lies at 73.8, and from 15 units out the surface stays at 86.8.
double heap(double x, double drain) {
    const double H = 14 * drain + 6;
    return (86.8 - H) + H * std::pow(std::min(std::abs(x - 50) / 15, 1.0), 1.1);
}

void tickHourglass(MLayer& layer, double dt, MotionContext& ctx) {
    MState& st = layer.st;
    // The clock runs only while the glass is fully shown; it starts from the layer's age.
    double ha = st.ha.value_or(layer.age);
    if (layer.tgt && layer.cw >= 0.95) ha += dt;
    st.ha = ha;
    // After a 1.25 s lead-in each 7.8 s cycle drains for 7 s and flips for 0.8 s. With ha = 4.75
    // ph is 3.5 and the drain 0.5.
    const double ph = ha < 1.25 ? 0 : std::fmod(ha - 1.25, 7.8);
    st.fill = smooth(clamp01((ha - 0.75) * 2));
    st.drain = ha < 1.25 ? 0 : (ph < 7 ? ph / 7 : 1);
    st.flipping = ha >= 1.25 && ph >= 7;
    static const std::vector<MKey> kFlip = {{0, 0}, {0.78, 1.05}, {1, 1}};
    double t = 0;
    if (st.flipping) {
        t = (ph - 7) / 0.8;
        st.flipA = kPi * morphKf(t, kFlip);
    } else {
        st.flipA = 0;
    }
    st.land = st.flipping && t > 0.75 ? std::exp(-10 * (t - 0.75)) * 0.05 * std::sin(30 * (t - 0.75)) : 0;
    st.sandOp = layer.tgt ? 1 : 1 - smooth(clamp01(layer.exitAge / 0.14));
    if (ctx.reduceMotion) {
        st.fill = 1;
        st.drain = 0.3;
        st.flipping = false;
        st.flipA = 0;
        st.land = 0;
        st.gr.clear();
        st.flow = false;
        st.brk = 52.6;
        return;
    }
    st.brk = 52.6;
    st.flow = ha > 1.25 && !st.flipping && layer.tgt && st.drain < 0.985 && layer.cw > 0.85;
    const double a = 3.1 * ha;
    // The three sine weights add up to 0.5, so n spans at most 0 to 1 and the rate varies between
    // 0.65 and 1.35 times its base.
    const double n =
        clamp01(0.5 + 0.25 * std::sin(a) + 0.15 * std::sin(2.31 * a + 1.7) + 0.1 * std::sin(4.17 * a + 0.4));
    const double rate = (ctx.small ? 14 : 110) * (0.65 + 0.7 * n);
    const double rscale = ctx.small ? 2.4 : 1;
    const double pause = std::fmod(std::fmod(ha, 1.7) + 1.7, 1.7) / 1.7;
    // Emission pauses for the first 6 % of each 1.7 s. The fraction in acc carries over: at 110
    // grains a second and a dt of 1/60 s, 1.83 yields one grain and keeps 0.83.
    if (!(pause < 0.06) && st.flow) st.acc += rate * dt;
    while (st.acc >= 1) {
        st.acc -= 1;
        Grain g;
        g.x = 50 + 0.3 * ctx.base.random() - 0.15;
        g.vx = 5.2 * ctx.base.random() - 2.6;
        g.vy = 7 * ctx.base.random() + 3;
        g.gk = 0.8 + 0.4 * ctx.base.random();
        g.r = (0.24 + 0.16 * ctx.base.random()) * rscale;
        g.c = std::min(int(std::floor(4 * ctx.base.random())), 3);
        g.y = st.brk;
        st.gr.push_back(g);
    }
    for (Grain& g : st.gr) {
        // State 0 is the first fall, 1 the fall after a bounce, and 2 a roll outward along the
        // heap while the grain fades.
        if (g.st == 2) {
            g.rt -= dt;
            g.x += g.dir * 9 * dt;
            g.y = heap(g.x, st.drain) - g.r / 2;
            g.op = g.rt0 > 0 ? clamp01(g.rt / g.rt0) : 0;
            continue;
        }
        g.vy += g.gk * 230 * dt;
        g.x += g.vx * dt;
        g.y += g.vy * dt;
        const double floor = heap(g.x, st.drain) - g.r / 2;
        // Testing vy > 0 lets a grain that has just bounced rise instead of being caught again at
        // once. Only state 0 may bounce, so a grain bounces at most once.
        if (g.vy > 0 && g.y >= floor) {
            g.y = floor;
            bool bounced = false;
            if (g.st == 0) {
                const double u = ctx.base.random();
                if (u < 0.25) {
                    g.vy = -(8 * ctx.base.random() + 10);
                    g.vx = 14 * ctx.base.random() - 7;
                    g.st = 1;
                    bounced = true;
                }
            }
            if (!bounced) {
                g.dir = g.x < 50 ? -1 : 1;
                g.rt = g.rt0 = 0.12 + 0.18 * ctx.base.random();
                g.st = 2;
            }
        }
    }
    std::erase_if(st.gr, [](const Grain& g) { return g.st == 2 && g.rt <= 0; });
    if (st.flipping || (!layer.tgt && st.sandOp < 0.05)) st.gr.clear();
}

void tick(MLayer& layer, double dt, std::optional<std::span<const VelmorPoint>> prev, MotionContext& ctx) {
    switch (layer.f) {
        case VelmorForm::Flame:
            flame(layer, dt, ctx);
            break;
        case VelmorForm::Steam:
            steam(layer, dt, prev, ctx);
            break;
        case VelmorForm::Wax:
            wax(layer, dt, ctx);
            break;
        case VelmorForm::Letter:
            letter(layer, ctx);
            break;
        case VelmorForm::Alert:
            alert(layer, ctx);
            break;
        case VelmorForm::Hourglass:
            tickHourglass(layer, dt, ctx);
            break;
        default:
            break;
    }
}

void spawn2(std::vector<Puff>& puffs, const Puff& puff) {
    // A full list drops the new puff; steam has made its draws by then, so the random sequence
    // stays the same.
    if (puffs.size() >= kMaxPuffs) return;
    puffs.push_back(puff);
}

void exitForm(const MLayer& layer, MotionContext& ctx) {
    if (layer.f != VelmorForm::Steam) return;
    for (Puff& p : ctx.puffs) {
        const double c = p.age < 0.45 ? 0.08 + 0.05 * ctx.base.random() : 0.18 + 0.27 * ctx.base.random();
        // The life can only get shorter here, leaving young puffs at most 0.13 s and older ones at
        // most 0.45 s.
        p.life = std::min(p.age + c, p.life);
        p.vy = std::min(-(22 + 20 * ctx.base.random()), p.vy);
        const bool left = ctx.base.random() < 0.5;
        const double kick = 4 + 8 * ctx.base.random();
        p.vx += left ? -kick : kick;
        p.vy *= 0.7 + 0.6 * ctx.base.random();
        p.ex = true;
    }
}

void particles(double dt, MData& data, MotionContext& ctx, VelmorTheme theme) {
    std::vector<Puff>& puffs = ctx.puffs;
    std::size_t kept = 0;
    data.vapour.clear();
    for (std::size_t i = 0; i < puffs.size(); ++i) {
        Puff p = puffs[i];
        p.age += dt;
        if (p.age > p.life) continue;
        if (p.wide) {
            p.vy *= 1 - 0.3 * dt;
            p.vx = (p.vx + 0.8 * dt) * (1 - 0.6 * dt);
            p.x += p.vx * dt;
            p.y += p.vy * dt;
            if (!p.y0) p.y0 = p.y;
        }
        // Survivors are packed to the front in their old order. Those beyond kDrawnPuffs keep
        // ageing and moving but add no ellipse.
        puffs[kept++] = p;
        if (kept > kDrawnPuffs) continue;
        const double w = p.life > 0 ? p.age / p.life : 1;
        const double r = p.r0 * (1 + 2.4 * smooth(w));
        const bool light = theme == VelmorTheme::Light;
        const double b = light ? 0.32 : 0.4 * (1 - 0.3 * w);
        double o = smooth(w / 0.08) * b * (1 - smooth((w - 0.3) / 0.7));
        // Besides the fade by age, a puff fades with height: from 25.2 units above y0 until it is
        // gone at 36. At 30.6 units g is 0.5.
        const double g = ((p.y0.value_or(p.y) - p.y) / 36 - 0.7) / 0.3;
        if (g > 0) o *= 1 - smooth(g);
        double sx = 1.05, sy = 1;
        if (!p.ex) {
            sx = 0.3 * w + 0.8 + 1.1 * smooth(2 * w);
            sy = 1.05 - 0.17 * smooth(2 * w);
        }
        MPrim prim;
        prim.geo = MPrim::Ellipse{p.x + 0.1 * r, p.y + 0.32 * r * sy, 0.98 * r * sx, 0.82 * r * sy};
        prim.fill = light ? std::string("#b6b0a6") : std::string("#8e94a8");
        prim.opacity = light ? std::min(clamp01(1.5 * o), 0.6) : std::clamp(0.7 * o, 0.0, 0.6);
        data.vapour.push_back(std::move(prim));
    }
    puffs.resize(kept);
    data.vapourBlur = ctx.small ? 0.5 : 3.2;
}

}  // namespace velmor::morph
