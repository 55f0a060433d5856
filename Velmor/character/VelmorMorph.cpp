/*
 * Bends the base character's outline into other forms and rebuilds the look around it. go() marks
 * one layer as the target and lets the others spring out; frame() runs the base first, then
 * mframe() steps the springs, blends the layers' shapes into m_pts and fills m_data, and finish()
 * adds glow, gloss, shadow, face and particles. With no layers left, restFrame() hands the base's
 * own look back. The steps share state in order: the reveal fronts stored while layers are drawn
 * decide later which face shows, and buffers circulate through the thread's MPool.
 */
#include "Velmor/character/VelmorMorph.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "Velmor/character/AV.h"
#include "Velmor/character/MPool.h"
#include "Velmor/character/MorphDraws.h"
#include "Velmor/character/MorphPaths.h"
#include "Velmor/character/MorphTable.h"

namespace velmor {

using morph::kOutline;
using morph::MPool;

namespace {
double clamp01(double x) {
    return std::clamp(x, 0.0, 1.0);
}
double smooth(double x) {
    return AV::smoothstep(x);
}
// The highest pose index read here is 19, in finish(), so a pose needs at least 20 values before
// the morph may use it.
constexpr std::size_t kPoseNeeded = 20;
}  // namespace

VelmorMorph::VelmorMorph(std::unique_ptr<VelmorCharacter> base) : m_base(std::move(base)) {
    m_nb2 = 2.5 + 2.5 * m_base->random();
    // The puffs and their drawn vapour are bounded: room for all at once keeps frames from growing them.
    m_puffs.reserve(morph::kMaxPuffs);
    m_data.vapour.reserve(morph::kDrawnPuffs + 1);
}

morph::MotionContext VelmorMorph::motion() {
    return morph::MotionContext{*m_base, reduceMotion, m_base->size < 60, m_puffs};
}

// Retires the current target and brings in the new one. A form that is still fading out gets its
// old layer back with weight and velocity intact, so a quick return continues from where the shape
// stands. This also keeps one layer per form, which the searches that stop at the first match rely
// on.
void VelmorMorph::go(VelmorForm form, bool instant) {
    m_form = form;
    for (auto& layer : m_layers) {
        if (!layer->tgt) continue;
        layer->tgt = false;
        layer->exitAge = 0;
        auto ctx = motion();
        morph::exitForm(*layer, ctx);
    }
    if (form != VelmorForm::Rest) {
        MLayer* found = nullptr;
        for (auto& layer : m_layers) {
            if (layer->f == form) found = layer.get();
        }
        if (found) {
            found->tgt = true;
            found->delay = 0;
        } else {
            // A new layer waits 0.08 s before its spring moves, which leaves room for the
            // anticipation squash; a revived layer skips the wait.
            m_layers.push_back(std::make_unique<MLayer>(form, instant ? 0 : 0.08));
            found = m_layers.back().get();
        }
        // The new form stands at full weight at once, while the layers retired above still spring
        // out over the coming frames.
        if (instant) {
            found->w = 1;
            found->v = 0;
        }
    }
    // The face jumps with the form, so a blink that was about to swap faces is dropped. Returning
    // here also leaves the squash clock alone.
    if (instant) {
        m_fx = morph::faceOf(form);
        m_fxT = form;
        m_fxB.reset();
        return;
    }
    m_ant = 0;
    const MFormDef* def = morph::formDef(form);
    // Without a definition the squash falls back to time and amount pairs: up to 0.05 at 0.08 s
    // and back to 0 at 0.18 s.
    m_antP = def ? def->ant : std::vector<MKey>{{0, 0}, {0.08, 0.05}, {0.18, 0}};
}

// The base's particles are cleared before its step so that old ones do not reach the output, and
// the base must fill the frame before mframe() reworks it. A step is capped at 0.05 s before speed
// is applied: after a 2 s pause the morph advances 0.05 s, not 2. A first frame, a clock running
// backwards or a NaN gives a step of zero.
void VelmorMorph::frame(double t, double, double, VelmorFrame& out) {
    if (!m_layers.empty() || m_supp > m_mt) m_base->clearParticles();
    m_base->frame(t, out);
    const double d = t - m_mlt.value_or(t);
    const double dt = (d < 0 || std::isnan(d) ? 0 : std::min(d, 0.05)) * m_base->speed;
    m_mlt = t;
    mframe(std::isfinite(dt) && dt > 0 ? dt : 0, out);
}

// The pointer leads into m_last, so it holds good until that form's slot is replaced or dropped.
const Shape* VelmorMorph::lastOf(VelmorForm form) const {
    const auto i = std::size_t(form);
    return i < kForms && m_lastHas[i] ? &m_last[i] : nullptr;
}

// Hands the buffers back to the pool first, then resets the slot, so the next shape can reuse the
// memory.
void VelmorMorph::dropLast(std::size_t form) {
    if (!m_lastHas[form]) return;
    MPool::local().give(m_last[form]);
    m_last[form] = Shape{};
    m_lastHas[form] = false;
}

// Tells whether a retiring form still has its own parts out, in which case mframe() keeps its
// weight up while they are put away. Forms without such parts answer true and are limited by the
// hold time alone.
bool VelmorMorph::holdIf(const MLayer& layer) const {
    const MState& st = layer.st;
    switch (layer.f) {
        case VelmorForm::Letter:
            return st.card0.value_or(0) > 0.02 || st.flap0.value_or(0) > 0.02;
        case VelmorForm::Alert:
            return st.dotR > 0.5;
        case VelmorForm::Hourglass:
            return st.fill > 0.05;
        default:
            return true;
    }
}

// Doubles the closed outline, 56 points to 112: even slots keep the originals, odd slots take the
// midpoint of a Catmull-Rom segment written as a Bezier. For evenly spaced values 0, 1, 2, 3 the
// handles are 1.33 and 1.67 and the midpoint 1.5. Adding n before subtracting 1 keeps the unsigned
// index from wrapping below zero.
void VelmorMorph::readOutline(std::span<const VelmorPoint> pts, std::vector<VelmorPoint>& out) {
    const std::size_t n = pts.size();
    out.resize(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const VelmorPoint p0 = pts[(i + n - 1) % n];
        const VelmorPoint p1 = pts[i];
        const VelmorPoint p2 = pts[(i + 1) % n];
        const VelmorPoint p3 = pts[(i + 2) % n];
        const VelmorPoint c1{p1.x + (p2.x - p0.x) / 6, p1.y + (p2.y - p0.y) / 6};
        const VelmorPoint c2{p2.x - (p3.x - p1.x) / 6, p2.y - (p3.y - p1.y) / 6};
        out[2 * i] = p1;
        out[2 * i + 1] = {0.125 * p1.x + 0.375 * c1.x + 0.375 * c2.x + 0.125 * p2.x,
                          0.125 * p1.y + 0.375 * c1.y + 0.375 * c2.y + 0.125 * p2.y};
    }
}

// Builds the circular front that uncovers a form as p goes from 0 to 1. Its centre lies 0.6 H
// outside the box, above when down is set and below otherwise, so the edge sweeps across the body.
// With H 50 and edge 0.34, m is 30 and e is 17: the radius grows from 13, short of the box, to 97,
// past its far side at 80 on the centre line. The radius is also stored for face() to test
// against.
MMask VelmorMorph::front(VelmorForm form, double p, double x0, double y0, double x1, double y1,
                         std::map<VelmorForm, Reveal>* fr) {
    const MFormDef* def = morph::formDef(form);
    if (!def) return MMask{0, 0, 1, 0, 0};
    // The floor of 1 keeps R above zero for a flat outline, since the stops are divided by it.
    const double H = std::max(y1 - y0, 1.0);
    const double cx = (x0 + x1) / 2;
    const double m = 0.6 * H;
    const double e = def->edge.value_or(0.34) * H;
    const double cy = def->down ? y0 - m : y1 + m;
    const double R = H + m + 2 * e;
    const double rr = (m - e) + p * (H + 2 * e);
    if (fr) (*fr)[form] = Reveal{cx, cy, rr, e};
    return MMask{cx, cy, R, clamp01((rr - e / 2) / R), clamp01((rr + e / 2) / R)};
}

// Output for a frame without a morph: stored shapes and last frame's drawing buffers are released,
// and the look is reset so the base's own drawing shows through.
void VelmorMorph::restFrame(double dt, VelmorFrame& frame) {
    for (std::size_t i = 0; i < kForms; ++i) dropLast(i);
    MPool::local().give(m_data);
    m_data.vapour.clear();
    m_data.vapourBlur = 0;
    // With no layers the face returns to the default and draws nothing.
    m_data.face = face(dt, 1, {}, 0, 0, frame);
    double lightK = 1;
    double dotsK = 1;
    // After a form has gone, the colours and light take 3 s to come back from ink. The dots return
    // sooner, their ramp running from 0.3 s to 1.5 s.
    if (m_tail) {
        const double s = (m_mt - *m_tail) / 3;
        if (s < 1) {
            frame.col = AV::mixP(AV::ink, frame.col, smooth(s));
            lightK = smooth(s);
            dotsK = smooth((m_mt - *m_tail - 0.3) / 1.2);
        }
    }
    auto ctx = motion();
    morph::particles(dt, m_data, ctx, m_base->theme);
    m_look = VelmorMorphLook{};
    m_look.dotsK = dotsK;
    m_look.lightK = lightK;
    m_look.hideParticles = m_supp > m_mt;
}

// Advances the layers by dt and builds the frame's output. The springs come first, since a layer
// may die in this step, then the blended outline, then what depends on that outline: box, fronts,
// details and face.
void VelmorMorph::mframe(double dt, VelmorFrame& frame) {
    m_mt += dt;
    // The animation clock stops under reduced motion, which freezes the sine movements, while m_mt
    // runs on because holds, fades and blinks are timed by it.
    if (!reduceMotion) m_tclock += dt;
    const double T = m_tclock + m_base->seed();
    // Springs are stepped in slices of at most about 0.01 s so that a long frame does not make
    // them unstable: a dt of 0.025 gives three slices of 0.0083.
    const int n = std::max(1, int(std::ceil(dt / 0.01)));
    const double h = dt / n;
    if (reduceMotion) m_puffs.clear();

    bool anyDead = false;
    for (auto& lp : m_layers) {
        MLayer& layer = *lp;
        const MFormDef* def = morph::formDef(layer.f);
        if (!def) continue;
        layer.age += dt;
        if (!layer.tgt) layer.exitAge += dt;
        const double d0 = layer.delay;
        // The delay is read before it is lowered, so the spring starts on the frame after it runs
        // out: 0.08 with steps of 0.05 goes to 0.03, then -0.02, and the third frame moves.
        if (d0 > 0) layer.delay -= dt;
        // A retiring layer keeps its weight while its hold time lasts, its parts are still out and
        // it is more than half formed; a fainter one leaves straight away.
        const bool held =
            !layer.tgt && def->hold && *def->hold > layer.exitAge && layer.w > 0.5 && holdIf(layer);
        if (!held && d0 <= 0) {
            const double g = layer.tgt ? 1 : 0;
            // Reduced motion swaps in a slow, critically damped spring, so the form eases in
            // without overshoot.
            const double w = reduceMotion ? 3 : (layer.tgt ? def->wi : def->wo);
            const double z = reduceMotion ? 1 : (layer.tgt ? def->zi : def->zo);
            for (int i = 0; i < n; ++i) {
                // Velocity is updated before the weight that uses it, which keeps the stepping
                // stable. From rest towards 1 with w 3 and h 0.01, v becomes 0.09 and the weight
                // 0.0009.
                layer.v += ((g - layer.w) * w * w - 2 * z * w * layer.v) * h;
                layer.w += h * layer.v;
            }
        }
        // Both weight and speed must be small, because a bouncing spring passes through zero at
        // speed and must not be removed there.
        if (!layer.tgt && std::abs(layer.w) < 0.012 && std::abs(layer.v) < 0.08) {
            layer.w = layer.v = 0;
            layer.dead = true;
            anyDead = true;
        }
    }
    if (anyDead) {
        // Particles stay hidden for 0.05 s more, which covers the base's next step, and m_tail
        // starts the colour fade used by restFrame().
        m_supp = m_mt + 0.05;
        m_tail = m_mt;
        std::erase_if(m_layers, [](const std::unique_ptr<MLayer>& l) { return l->dead; });
    }
    m_ant += dt;
    if (m_layers.empty()) {
        restFrame(dt, frame);
        return;
    }
    // A frame this engine cannot read skips the morph, the springs having moved on.
    if (frame.B.c.size() < kPoseNeeded) {
        restFrame(dt, frame);
        return;
    }
    readOutline(frame.points, m_outline);
    if (m_outline.size() < kOutline) {
        restFrame(dt, frame);
        return;
    }
    const double c5 = frame.B.c[5];
    const double c6 = frame.B.c[6];

    double s = 0;
    double wmax = 0;
    for (auto& l : m_layers) {
        s += std::max(l->w, 0.0);
        wmax = std::max(wmax, l->w);
    }
    // Overlapping layers are scaled to share the body: weights 0.8 and 0.7 become 0.53 and 0.47.
    // An overshoot survives, as 1.1 and 0.4 scale to a sum of 1.1, and a lone layer is left as it
    // is.
    const double k = s > 1 && m_layers.size() >= 2 ? std::max(wmax, 1.0) / s : 1;
    for (auto& l : m_layers) {
        // ew keeps overshoot and undershoot for moving points; cw is held to 0..1 for opacities
        // and weighted sums.
        l->ew = l->w * k;
        l->cw = clamp01(l->ew);
    }

    // The blend starts from the plain drop, and each layer below adds its weighted distance from
    // that same outline, so the order of layers does not change the sum.
    m_pts.assign(m_outline.begin(), m_outline.end());
    // Share of the way that lk moves this frame, with a time constant of 0.15 s; the cap at 1
    // stops a long frame from overshooting.
    const double ke = std::min(dt / 0.15, 1.0);
    const bool small = m_base->size < 60;
    morph::ShapeContext shapes{m_march, small, m_hgt};
    for (auto& lp : m_layers) {
        MLayer& layer = *lp;
        const MFormDef* def = morph::formDef(layer.f);
        if (!def) continue;
        // The form's points from the previous frame go to tick() as a view into m_last, so they
        // have to be read before the slot is replaced further down.
        std::optional<std::span<const VelmorPoint>> prev;
        if (const Shape* last = lastOf(layer.f)) prev = std::span<const VelmorPoint>(last->pts);
        auto ctx = motion();
        morph::tick(layer, dt, prev, ctx);
        Shape sh = morph::shapeOf(layer, T, m_outline, shapes);
        // These forms are built at a fixed place and have to follow the body's offset, where y
        // grows downward and so c5 is subtracted. Forms made from the rest outline get no shift,
        // and the face sums below make the same distinction.
        if (!def->fromRest) {
            for (VelmorPoint& p : sh.pts) p = {p.x + c6, p.y - c5};
            for (auto& piece : sh.extra) {
                for (VelmorPoint& p : piece) p = {p.x + c6, p.y - c5};
            }
        }
        const double target = !layer.tgt && def->leadOut ? 1 : 0;
        layer.lk += (target - layer.lk) * ke;
        // Undershoot is limited to -0.18 so that a bouncing exit does not push the outline far the
        // wrong way.
        const double e = std::max(layer.ew, -0.18);
        if (sh.pts.size() >= kOutline) {
            const MLead leadIn = def->lead;
            const MLead leadOut = def->leadOut.value_or(def->lead);
            // Rank decides when a point moves: 0 leads, 1 trails. Base and Tip are mirror images,
            // so the change runs from one end of the body to the other, while Even moves it as a
            // whole.
            auto rank = [](MLead lead, std::size_t i) {
                switch (lead) {
                    case MLead::Base:
                        return 1 - morph::fromTop()[i];
                    case MLead::Tip:
                        return morph::fromTop()[i];
                    case MLead::Even:
                        return 0.5;
                }
                return 0.5;
            };
            for (std::size_t i = 0; i < kOutline; ++i) {
                double a = e;
                if (e > 0 && e < 1) {
                    const double ai = rank(leadIn, i);
                    const double ao = rank(leadOut, i);
                    // The lag takes up to 0.35 of the progress and the rest is stretched to fill
                    // 0..1. At e 0.5 a leading point is at 0.77, a middle one at 0.5 and a
                    // trailing one at 0.23, yet they start and arrive together. lk shifts the
                    // ranks from the entry order to the exit order.
                    a = clamp01((e - 0.35 * (ai + (ao - ai) * layer.lk)) / 0.65);
                }
                m_pts[i].x += (sh.pts[i].x - m_outline[i].x) * a;
                m_pts[i].y += (sh.pts[i].y - m_outline[i].y) * a;
            }
        }
        if (std::size_t(layer.f) >= kForms) continue;
        Shape& slot = m_last[std::size_t(layer.f)];
        // The old buffers are returned before the move overwrites the slot, so they can be reused.
        MPool::local().give(slot);
        slot = std::move(sh);
        m_lastHas[std::size_t(layer.f)] = true;
    }
    // Only the forms still layered keep a shape; the map's other nodes are reused frame to frame.
    for (std::size_t i = 0; i < kForms; ++i) {
        if (std::none_of(m_layers.begin(), m_layers.end(),
                         [&](const std::unique_ptr<MLayer>& l) { return std::size_t(l->f) == i; }))
            dropLast(i);
    }

    // Anticipation squash.
    double q = 0;
    double mx = 0;
    if (!reduceMotion) {
        // q lowers the height above the floor line at y 88 and widens the body around its mean x.
        // With q 0.05 a point at y 28 drops to 31 and widths grow by 3.5 percent. mx and q are
        // kept so the face can be squashed alike.
        q = morph::morphKf(m_ant, m_antP);
        for (std::size_t i = 0; i < kOutline; ++i) mx += m_pts[i].x;
        mx /= double(kOutline);
        if (q != 0) {
            for (std::size_t i = 0; i < kOutline; ++i) {
                m_pts[i].x = mx + (m_pts[i].x - mx) * (1 + 0.7 * q);
                m_pts[i].y = 88 - (88 - m_pts[i].y) * (1 - q);
            }
        }
    }

    // Melting wax.
    for (auto& lp : m_layers) {
        if (lp->f != VelmorForm::Wax) continue;
        if (lp->cw > 0.02 && lp->cw < 0.99) {
            // The smoothing is strongest half way through the change and fades to nothing at both
            // ends, so the finished wax shape is left unaltered.
            const double amp = std::sin(std::min(lp->cw, 1.0) * std::numbers::pi) * 0.9;
            for (int pass = 0; pass < 10; ++pass) {
                for (std::size_t i = 0; i < kOutline; ++i) {
                    VelmorPoint& p = m_pts[i];
                    if (p.y < 68) continue;
                    const VelmorPoint& a = m_pts[(i + kOutline - 1) % kOutline];
                    const VelmorPoint& b = m_pts[(i + 1) % kOutline];
                    // The effect ramps in from y 68 to 76, which leaves the upper body alone: at
                    // half weight a point at y 72 moves 0.45 of the way to its neighbours'
                    // midpoint in one pass. Points are changed in place, so later ones already see
                    // the moved neighbour.
                    const double st = clamp01((p.y - 68) / 8) * amp;
                    p.x += ((a.x + b.x) / 2 - p.x) * st;
                    p.y = std::min(p.y + ((a.y + b.y) / 2 - p.y) * st, 88.0);
                }
            }
        }
        break;
    }

    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const VelmorPoint& p : m_pts) {
        x0 = std::min(x0, p.x);
        y0 = std::min(y0, p.y);
        x1 = std::max(x1, p.x);
        y1 = std::max(y1, p.y);
    }
    // The base's box described the plain drop, so it is replaced with the bounds of the morphed
    // outline.
    frame.box = {x0, y0, x1, y1};
    MPool& pool = MPool::local();
    pool.give(m_data);
    m_data.points.assign(m_pts.begin(), m_pts.end());

    // Reveal progress, and the colour, face and glow sums.
    double rem = 1;
    std::optional<std::string> glowC;
    double glowO = 0, clearMax = 0, fpx = 0, fpy = 0;
    Geo geo;
    for (auto& lp : m_layers) {
        MLayer& layer = *lp;
        const Shape* shape = lastOf(layer.f);
        const MFormDef* def = morph::formDef(layer.f);
        if (!shape || !def) continue;
        // The reveal starts at weight 0.18 and is complete at 0.88, so the body begins to change
        // shape before its new skin shows.
        double g = smooth((layer.cw - 0.18) / 0.7);
        // On the way out the reveal may not rise again, or a bounce of the spring would bring the
        // skin back for a moment.
        if (!layer.tgt && layer.pm) g = std::min(g, *layer.pm);
        layer.pm = g;
        layer.p = g;
        clearMax = std::max(clearMax, def->clear * g);
        const double rb = rem;
        rem -= layer.cw;
        // The colour is mixed in by the layer's share of the weight still unclaimed; the first
        // layer simply sets it, and the floor of 0.01 guards the division.
        glowC = glowC ? AV::mix(*glowC, def->glow, clamp01(layer.cw / std::max(rb, 0.01))) : def->glow;
        glowO += def->glowOp * layer.cw * g;
        const Shape& sh = *shape;
        const double ox = def->fromRest ? 0 : c6;
        const double oy = def->fromRest ? 0 : -c5;
        // Sums the distance from the resting face spot, so a form at half weight draws the face
        // half way to its own place. The base's face position is added after the layers are drawn.
        fpx += layer.cw * (sh.face.x + ox - 50);
        fpy += layer.cw * (sh.face.y + oy - 62.6);
        geo.r += layer.cw * def->face.r;
        geo.gap += layer.cw * def->face.gap;
        geo.mk += layer.cw * sh.mk;
    }
    // What the layers leave over is the plain drop's share: one layer at 0.6 leaves 0.4.
    const double restW = clamp01(rem);

    const VelmorPoint restFace{50 + c6, 62 - c5};
    const double brx = 17 + 2 * std::sin(3 * T);
    const double bry = 13 + 2 * std::sin(2.3 * T);
    // Layers are emitted in this fixed order, not in the order they were requested, so overlapping
    // forms keep a steady stacking.
    for (VelmorForm f : morph::kMorphForms) {
        MLayer* layer = nullptr;
        for (auto& lp : m_layers) {
            if (lp->f == f) layer = lp.get();
        }
        if (!layer || !lastOf(f)) continue;
        MLayerOut out;
        out.det = pool.prims();
        out.front = pool.prims();
        out.back = pool.prims();
        out.form = f;
        out.p = layer->p;
        out.skinShown = layer->p > 0.004;
        if (f == VelmorForm::Steam) {
            // Steam's skin starts at 0.55 opacity and becomes solid as the reveal passes from 0.2
            // to 0.55.
            const double sk = clamp01((layer->p - 0.2) / 0.35);
            out.skinOpacity = 0.55 + 0.45 * smooth(sk);
        }
        // Storing the front in m_fr here is what lets face(), called later from finish(), know
        // which form covers the eyes.
        out.mask = front(f, layer->p, x0, y0, x1, y1, &m_fr);
        // Front and back parts come late, between weights 0.62 and 0.95, and leave early: at a
        // reveal of 0.5 on exit they are down to 0.25, while the inner detail is still at 0.7.
        layer->dw = layer->tgt ? smooth((layer->cw - 0.62) / 0.33) : clamp01(layer->p) * clamp01(layer->p);
        out.detOpacity = std::min(1.4 * layer->p, 1.0);
        out.frontOpacity = out.backOpacity = layer->dw;
        const Shape& sh = *lastOf(f);
        const VelmorTheme theme = m_base->theme;
        switch (f) {
            case VelmorForm::Flame:
                morph::flameDraw(sh, *layer, T, c6, c5, theme, out);
                break;
            case VelmorForm::Water:
                morph::waterDraw(m_pts, x0, x1, y0, y1, out);
                break;
            case VelmorForm::Cloud:
                morph::cloudDraw(sh, *layer, c6, c5, theme, out, m_data);
                break;
            case VelmorForm::Wax:
                morph::waxDraw(sh, *layer, m_pts, c6, c5, theme, out, m_data);
                break;
            case VelmorForm::Letter:
                morph::letterDraw(sh, *layer, c6, c5, out);
                break;
            case VelmorForm::Hourglass:
                morph::hourglassDraw(sh, *layer, c6, c5, out);
                break;
            default:
                break;
        }
        if (f == VelmorForm::Steam) {
            MPrim breath;
            breath.geo = MPrim::Ellipse{restFace.x, restFace.y, brx, bry};
            breath.fill = std::string("#ff4a3a");
            breath.opacity = 0.4;
            breath.blur = 3.2;
            out.det.push_back(std::move(breath));
        }
        m_data.layers.push_back(std::move(out));
    }

    // The alert's bar and dot as separate pieces.
    for (auto& lp : m_layers) {
        if (lp->f != VelmorForm::Alert) continue;
        const Shape* alert = lastOf(VelmorForm::Alert);
        if (!alert) break;
        const Shape& sh = *alert;
        std::vector<MPrim> glows = pool.prims();
        std::vector<MPrim> dots = pool.prims();
        // The pieces grow in as the weight goes from 0.45 to 0.8.
        const double sc = (lp->cw - 0.45) / 0.35;
        for (std::size_t i = 0; i < 2 && sc > 0; ++i) {
            const double op = smooth(sc);
            if (i >= sh.extra.size() || op <= 0.02) continue;
            std::vector<VelmorPoint> piece = pool.points(0);
            piece.assign(sh.extra[i].begin(), sh.extra[i].end());
            VelmorPoint c{};
            for (const VelmorPoint& p : piece)
                c = {c.x + p.x / double(piece.size()), c.y + p.y / double(piece.size())};
            // op acts as a scale about the piece's own centre, so it swells from a point where it
            // stands and does not fade in.
            for (VelmorPoint& p : piece) p = {c.x + (p.x - c.x) * op, c.y + (p.y - c.y) * op};
            std::vector<MCmd> cmds = morph::smoothCmds(piece);
            // The glow and the solid piece each own their path, so one is a copy and the other
            // takes the original by move.
            std::vector<MCmd> copy = pool.cmds();
            copy.assign(cmds.begin(), cmds.end());
            MPrim glow;
            glow.geo = std::move(copy);
            glow.fill = std::string("#f2a93b");
            glow.opacity = 0.5;
            glow.blur = 2.2;
            glows.push_back(std::move(glow));
            MPrim dot;
            dot.geo = std::move(cmds);
            dot.fill = MGrad{MGrad::Kind::Mdot, VelmorForm::Rest};
            dots.push_back(std::move(dot));
            m_data.pieces.push_back(std::move(piece));
        }
        // Both glows are added ahead of the solid pieces, so a glow does not end up after its
        // neighbour in the list.
        for (auto& p : glows) m_data.skinX.push_back(std::move(p));
        for (auto& p : dots) m_data.skinX.push_back(std::move(p));
        pool.give(std::move(glows));
        pool.give(std::move(dots));
        break;
    }

    fpx += frame.fx;
    fpy += frame.fy;
    // The face gets the same squash as the outline, otherwise it would slide against the body
    // during anticipation.
    if (q != 0) {
        fpx = mx + (fpx - mx) * (1 + 0.7 * q);
        fpy = 88 - (88 - fpy) * (1 - q);
    }
    finish(dt, frame, restW, geo, fpx, fpy, glowC, glowO, clearMax, x0, y0, x1, y1);
}

// Turns the sums from mframe() into the final look. restW fades between the drop's values and the
// forms', so at 1 the glow and rim keep the drop's colours.
void VelmorMorph::finish(double dt, VelmorFrame& frame, double restW, Geo geo, double ffx, double ffy,
                         const std::optional<std::string>& glowC, double glowO, double clear, double x0,
                         double y0, double x1, double y1) {
    const bool small = m_base->size < 60;
    const VelmorTheme theme = m_base->theme;
    const double c5 = frame.B.c[5];
    const double c6 = frame.B.c[6];
    const double g19 = frame.B.c[19];
    const double sm = small ? 1 : 0.6;
    double gA = 0;
    if (theme == VelmorTheme::Notch) {
        // On the notch the glow has a floor, 0.6 when tinted and 0.45 otherwise: with g19 at 0.2,
        // a is 0.36 and is raised to that floor, while 0.5 gives 0.9 as computed.
        const double a = 1.8 * g19;
        if (a <= 0.6 && frame.tinted) {
            gA = 0.6;
        } else if (a <= 0.45 && !frame.tinted) {
            gA = 0.45;
        } else {
            gA = std::min(a, 1.0);
        }
    } else {
        gA = (theme == VelmorTheme::Light ? 0.55 : 0.9) * clamp01(g19);
    }
    const std::string toward = glowC.value_or("#5aa6ff");
    // The stronger of the fading drop glow and the forms' glow wins; they are not added, so a
    // crossover does not flare up.
    const double G = clamp01(std::max(gA * restW, glowO * sm));
    m_look = VelmorMorphLook{};
    m_look.glow =
        VelmorMorphLook::Glow{AV::mix(theme == VelmorTheme::Notch ? std::string("#4a66d0") : frame.tint,
                                      toward, clamp01(1 - restW)),
                              theme == VelmorTheme::Notch   ? G
                              : theme == VelmorTheme::Light ? G * 0.6
                                                            : G * 0.9};
    const std::string rimBase = theme == VelmorTheme::Notch
                                    ? (frame.tinted ? frame.tint : std::string("#8fa3e0"))
                                    : std::string("#7086c8");
    m_look.rim =
        VelmorMorphLook::Rim{AV::mix(rimBase, toward, clamp01(1 - restW)), 0.45 * (1 - restW) + restW};
    m_look.bodyOpacity = 1 - clear;
    // The cube takes the drop's shine and dots away early: at half rest weight just 0.125 of them
    // is left.
    m_look.shineK = m_look.dotsK = restW * restW * restW;
    m_look.lightK = 0;
    // The base's particles and face are hidden because m_data carries replacements, built at the
    // end of this function.
    m_look.hideParticles = true;
    m_look.hideFace = true;

    // The gloss over the body, from the glossiest-weighted form's arc.
    double s = 0;
    const MLayer* best = nullptr;
    for (const auto& lp : m_layers) {
        const MFormDef* def = morph::formDef(lp->f);
        if (!def || def->gloss == 0) continue;
        s += def->gloss * lp->cw * lp->p;
        if (!best || lp->cw > best->cw) best = lp.get();
    }
    if (best && s >= 0.01 && !m_pts.empty()) {
        const MHL* hl = morph::highlightOf(best->f);
        const double a0 = hl && hl->a ? (*hl->a)[0] : -2.7;
        const double a1 = hl && hl->a ? (*hl->a)[1] : -1.95;
        const double in = hl && hl->i ? *hl->i : 0.84;
        const VelmorPoint C = hl && hl->c ? VelmorPoint{(*hl->c)[0] + c6, (*hl->c)[1] - c5}
                                          : VelmorPoint{(x0 + x1) / 2, (y0 + y1) / 2};
        // One closed band of 22 points: 0 to 10 run along the outer arc and 21 down to 11 come
        // back along the inner one, so the path does not cross itself.
        std::vector<VelmorPoint> arc = MPool::local().points(22);
        for (int j = 0; j <= 10; ++j) {
            const double th = a0 + (a1 - a0) * j / 10.0;
            // 9 is larger than a wrapped angle can be, so the first outline point replaces it. The
            // wrap lets points on both sides of the plus or minus pi seam count as near.
            double bestD = 9;
            VelmorPoint P = m_pts[0];
            for (const VelmorPoint& p : m_pts) {
                const double d = std::abs(AV::wrapped(std::atan2(p.y - C.y, p.x - C.x) - th));
                if (d < bestD) {
                    bestD = d;
                    P = p;
                }
            }
            // The band is 0.13 thick in the middle and closes to a point at both ends: with in
            // 0.84 the inner edge dips to 0.71 at j 5 and meets the outer one at j 0 and 10.
            const double ii = in - 0.13 * std::sin(j * std::numbers::pi / 10);
            arc[std::size_t(j)] = {C.x + in * (P.x - C.x), C.y + in * (P.y - C.y)};
            arc[std::size_t(21 - j)] = {C.x + ii * (P.x - C.x), C.y + ii * (P.y - C.y)};
        }
        MPrim prim;
        prim.geo = morph::openSmoothCmds(arc);
        MPool::local().give(std::move(arc));
        prim.fill = std::string("#ffffff");
        prim.opacity = std::min(0.34 * s, 0.34);
        prim.blur = 1.2;
        m_data.hl = std::move(prim);
    }

    if (theme != VelmorTheme::Notch) {
        double K = 0;
        if (const Shape* cloud = lastOf(VelmorForm::Cloud)) {
            double cw = 0;
            for (const auto& lp : m_layers) {
                if (lp->f == VelmorForm::Cloud) {
                    cw = lp->cw;
                    break;
                }
            }
            // A raised cloud shrinks and lightens its shadow: lift 7 at full weight gives K 0.5,
            // so a body 40 wide gets 7.2 in place of 14.4. The cap keeps 0.4 of it at any height.
            K = std::clamp(cloud->lift * cw / 14, 0.0, 0.6);
        }
        m_look.shadow =
            VelmorMorphLook::Shadow{(x0 + x1) / 2, std::max(0.36 * (x1 - x0) * (1 - K), 1.0), 1 - K, restW};
    }
    m_data.face = face(dt, restW, geo, ffx, ffy, frame);
    // With a mix amount of 0 the colours stay at ink, the point from which restFrame() later fades
    // them back.
    frame.col = AV::mixP(AV::ink, frame.col, 0);
    auto ctx = motion();
    morph::particles(dt, m_data, ctx, theme);
}

// Chooses whose face to show, runs the blinks and returns two eyes followed by a mouth. m_fxT is
// the face in use and m_fx its working copy, which during a swap may already hold the next form's
// mouth.
std::vector<MPrim> VelmorMorph::face(double dt, double restW, Geo geo, double fpx, double fpy,
                                     const VelmorFrame& frame) {
    const auto& c = frame.B.c;
    double er = 4, eh = 4, gapR = 10;
    if (frame.eyes == VelmorEyes::Open) {
        // Negative inputs are cut to zero because a fractional power of them would be NaN.
        er = std::pow(std::max(c[0], 0.0), 0.25) * c[16];
        eh = std::pow(std::max(c[1], 0.0), 0.35) * frame.bl * c[16];
        gapR = frame.ex;
    }
    const double baseY = frame.fy - 2;
    if (m_layers.empty()) {
        m_fx = MFace{};
        m_fxT = VelmorForm::Rest;
        m_fxB.reset();
        return {};
    }
    const double faceY = baseY + (fpy - 2 - baseY) * (1 - restW);
    const MLayer* best = nullptr;
    double bestW = 0;
    double cwSum = 0;
    for (const auto& lp : m_layers) {
        cwSum += lp->cw;
        // A retiring form cannot win the face anew; it may just keep the one it already shows.
        if (!lp->tgt && lp->f != m_fxT) continue;
        auto it = m_fr.find(lp->f);
        if (it == m_fr.end()) continue;
        const Reveal& r = it->second;
        const double d = std::hypot(fpx - r.cx, faceY - r.cy);
        // z measures where the face lies across the soft edge of the front: 0 or less is
        // uncovered, 1 or more still covered. With rf 60 and e 17, a distance of 60 gives 0.5. A
        // front without an edge is a plain inside or outside test.
        const double z = r.e > 0 ? (d - (r.rf - r.e / 2)) / r.e : (d <= r.rf ? 0 : 2);
        double w = (z < 1 ? 1 - std::max(z, 0.0) : 0) * (lp->p > 0.004 ? 1 : 0);
        // Forms below half weight count for less: at 0.3 the score is cut to 0.6 of its value.
        if (2 * lp->cw < 1) w *= 2 * lp->cw;
        if (w > bestW) {
            bestW = w;
            best = lp.get();
        }
    }
    VelmorForm want = m_fxT;
    // Between these two limits the current face is kept, which stops it flickering when no form
    // clearly covers it.
    if (best && bestW > 0.5 && best->cw > 0.2) {
        want = best->f;
    } else if (cwSum < 0.3) {
        want = VelmorForm::Rest;
    }
    const double now = m_mt;
    // One swap at a time, and at least 0.2 s after the last, except that flame may come in without
    // that wait.
    if (!m_fxB && want != m_fxT && (want == VelmorForm::Flame || !m_fxAt || now - *m_fxAt > 0.2)) {
        m_fxB = FaceChange{now, want};
        const MFace& next = morph::faceOf(want);
        // The mouth changes at once, while the eyes wait for the lids to close further down.
        m_fx.mw = next.mw;
        m_fx.mc = next.mc;
        m_fx.mo = next.mo;
        m_fx.ow = next.ow;
        m_fx.wave = next.wave;
    }
    double t = 0;
    if (m_fxB) {
        // The eyes shut in 0.06 s and reopen in 0.05 s. The face is exchanged at the turning
        // point, when the lids hide the jump, and the swap ends at 0.11 s.
        const double M = now - m_fxB->at;
        if (M < 0) {
            t = 0;
        } else if (M < 0.06) {
            t = smooth(M / 0.06);
        } else {
            t = 1 - smooth((M - 0.06) / 0.05);
        }
        if (M >= 0.06 && m_fxT != m_fxB->to) {
            m_fxT = m_fxB->to;
            m_fxAt = now;
            m_fx = morph::faceOf(m_fxT);
        }
        if (M >= 0.11) m_fxB.reset();
    }
    bool settled = !m_fxB;
    for (const auto& lp : m_layers) settled = settled && lp->tgt && lp->cw >= 0.95;
    if (!reduceMotion) {
        m_nb2 -= dt;
        // Idle blinks wait until the layers have arrived. The countdown keeps falling meanwhile,
        // so a blink that came due during a change happens as soon as things settle.
        if (m_nb2 <= 0 && m_blT < 0 && settled) {
            m_blT = 0;
            m_nb2 = 2.8 + 2.8 * m_base->random();
        }
    }
    if (m_blT >= 0) {
        m_blT += dt;
        // Wax blinks 2.6 times slower: shut after 0.156 s and done after 0.416 s, against 0.06 and
        // 0.16.
        const double x = m_blT / (m_fxT == VelmorForm::Wax ? 2.6 : 1);
        const double close = x < 0.06 ? smooth(x / 0.06) : 1 - smooth((x - 0.06) / 0.1);
        // Taking the larger value keeps an idle blink from opening eyes that a face swap is
        // holding shut.
        t = std::max(t, close);
        if (x >= 0.16) m_blT = -1;
    }
    for (const auto& lp : m_layers) {
        if (lp->f != VelmorForm::Hourglass) continue;
        // The eyes stay shut while the hourglass turns over.
        if (lp->st.flipping) t = 1;
        break;
    }
    const bool small = m_base->size < 60;
    double eyeR = geo.r + restW * er;
    // At small sizes a small eye is pulled most of the way up to 3.9 so it stays readable: 2.9
    // becomes 3.7, and larger eyes are untouched.
    if (small) eyeR += (std::max(3.9, eyeR) - eyeR) * 0.8;
    double ww = 0;
    if (m_fxT == VelmorForm::Rest) {
        // The base shows narrowed eyes through their height, so the ratio is turned into a lid:
        // height 1 on width 4 closes it by 0.75.
        const double z = eh / std::max(er, 0.01);
        ww = z < 0 ? 1 : z < 1 ? 1 - z : 0;
    }
    bool squint = false;
    for (const auto& lp : m_layers) {
        if (lp->f != VelmorForm::Flame) continue;
        // The squint covers the time when flame is already visible but its own face has not taken
        // over.
        squint = lp->p * std::min(1.5 * lp->cw, 1.0) > 0.15 && m_fxT != VelmorForm::Flame;
        break;
    }
    double lid = std::max(m_fx.lid, ww);
    if (squint) lid = std::max(lid, 0.3);
    // The blink works on the part the lid leaves open: a lid of 0.3 half way through a blink gives
    // 0.65. Above 0.9 the eye is drawn as a line.
    const double ab = clamp01(t * (1 - lid) + lid);
    const bool closed = ab > 0.9;
    const std::string col = best && bestW > 0.5 ? morph::faceOf(best->f).col : std::string("#eef1fb");
    const double gapT = geo.gap + restW * gapR;
    const double sw = std::max(small ? 2.0 : 1.6, 0.55 * eyeR);
    MPool& pool = MPool::local();
    std::vector<MPrim> out = pool.prims();
    for (int side : {-1, 1}) {
        const double ex = fpx + side * gapT;
        MPrim eye;
        if (!closed) {
            const double tilt = squint ? std::min(-0.25, m_fx.tilt) : m_fx.tilt;
            std::vector<VelmorPoint> pts = pool.points(28);
            for (int k = 0; k < 28; ++k) {
                const double th = 2 * std::numbers::pi * k / 28;
                // u is 1 at the inner corner of both eyes, which makes the tilt mirror from left
                // to right.
                const double u = -side * std::cos(th);
                const double yLid = (faceY - eyeR) + 2 * eyeR * ab + tilt * eyeR * 0.85 * u;
                const double yLow = faceY + eyeR - (0.85 - 0.35 * u * u) * m_fx.low * 2 * eyeR;
                const double yRound = faceY + std::sin(th) * m_fx.eyH * eyeR;
                // The round eye is cut by the lower lid and then by the upper one, so the upper
                // lid wins where they meet.
                pts[std::size_t(k)] = {ex + std::cos(th) * eyeR, std::max(yLid, std::min(yLow, yRound))};
            }
            eye.geo = morph::polyCmds(pts);
            pool.give(std::move(pts));
            eye.fill = col;
        } else {
            // The closed line bends once the resting lid is above 0.8: lid 0.9, shut 1 and radius
            // 4 give a curve of 1.3. A mere blink with a lower lid stays straight.
            const double curve = m_fx.shut * clamp01((m_fx.lid - 0.8) / 0.2) * 2.6 * eyeR * 0.25;
            const double tiltY = m_fx.tilt * eyeR * 0.6;
            // Holding ab at 0.9 places the line where the lid stood when the eye changed from
            // shape to stroke, so it does not jump.
            const double yLine = (faceY - eyeR) + 2 * eyeR * std::min(ab, 0.9) + 0.3;
            const double yC = yLine - curve / 4;
            std::vector<MCmd> cmds = pool.cmds();
            cmds.push_back(MCmd::m({ex - 0.95 * eyeR, yC + side * tiltY}));
            cmds.push_back(MCmd::q({ex, yLine + curve}, {ex + 0.95 * eyeR, yC - side * tiltY}));
            eye.geo = std::move(cmds);
            eye.stroke = col;
            eye.sw = sw;
            eye.capRound = eye.joinRound = true;
        }
        out.push_back(std::move(eye));
    }
    const double k = eyeR / 4;
    // The mouth follows the eye size but does not close up on tiny eyes: radius 4 puts it 8.5
    // below faceY, radius 2 about 6.
    const double my = faceY + 2 + 6.5 * std::max(k, 0.62);
    const double m = std::max(k, 0.7);
    const double w = squint ? std::min(morph::faceOf(VelmorForm::Flame).mw, m_fx.mw) : (geo.mk + 1) * m_fx.mw;
    const bool toFlame = m_fxB && m_fxB->to == VelmorForm::Flame;
    // A positive value bends the mouth downward in the middle, a smile; it is cut to zero while
    // flame shows or is on its way.
    const double cc = squint || toFlame ? std::min(0.0, m_fx.mc) : m_fx.mc;
    MPrim mouth;
    if (!squint && m_fx.mo > 0.3) {
        const double q = small ? 1.3 : 1;
        mouth.geo = MPrim::Ellipse{fpx, my + 0.2, 0.85 * m_fx.mo * m_fx.ow * q, m_fx.mo * q};
        mouth.fill = col;
    } else {
        const double T = small ? 2 : 1.5;
        const double W = w * m;
        if (m_fx.wave > 0.01) {
            const double wv = m_fx.wave;
            std::vector<MCmd> cmds = pool.cmds();
            cmds.push_back(MCmd::m({fpx - W, my + 0.3}));
            cmds.push_back(MCmd::c({fpx - 0.6 * W, my - wv}, {fpx - 0.25 * W, my - wv}, {fpx, my + 0.2}));
            cmds.push_back(
                MCmd::c({fpx + 0.25 * W, my + wv + 0.4}, {fpx + 0.6 * W, my + wv + 0.4}, {fpx + W, my}));
            mouth.geo = std::move(cmds);
        } else {
            // A negative curve also lowers the corners: at -2 they drop by 1.2 while the control
            // point moves up.
            const double b = cc < 0 ? -0.6 * cc : 0;
            std::vector<MCmd> cmds = pool.cmds();
            cmds.push_back(MCmd::m({fpx - W, my + b}));
            cmds.push_back(MCmd::q({fpx, my + m * cc}, {fpx + W, my + b}));
            mouth.geo = std::move(cmds);
        }
        mouth.stroke = col;
        mouth.sw = k < 0.75 ? T : std::max(T, 1.9 * k);
        mouth.capRound = mouth.joinRound = true;
    }
    out.push_back(std::move(mouth));
    return out;
}

}  // namespace velmor
