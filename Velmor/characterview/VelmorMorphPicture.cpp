/*
 * Each pass of the renderer (back, skin, inside, front, face, top) walks the frame's data and ends
 * in draw() or fill(), which turn canvas shapes into painter paths and paints. Fading, masking and
 * blurring need offscreen images, which the scoped Layer helper borrows from VelmorMorphLayers and
 * hands back when it goes out of scope. Those images and the transforms used on them share the
 * device's pixel grid, so a finished layer is laid back without any transform. The body outline is
 * built once per picture and shared by the passes through the thread's paint kit.
 */
#include "Velmor/characterview/VelmorMorphPicture.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <deque>

#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>

#include "Velmor/character/AV.h"
#include "Velmor/character/MorphTable.h"
#include "Velmor/characterview/VelmorBlur.h"
#include "Velmor/characterview/VelmorDropRenderer.h"
#include "Velmor/characterview/VelmorPaintKit.h"
#include "Velmor/characterview/VelmorPainterKept.h"

namespace velmor {

namespace {

struct Stop {
    double at;
    const char* hex;
    double opacity;
};

QGradientStops gradientStops(const std::vector<Stop>& list) {
    QGradientStops out;
    for (const Stop& s : list) out.push_back({s.at, VelmorDropRenderer::colour(s.hex, s.opacity)});
    return out;
}

// The lists are built on first use and then shared, so painting a frame parses no colour strings
// for them.
const QGradientStops& named(MGrad::Kind kind) {
    static const QGradientStops mfi = gradientStops({{0, "#ff7a1e", 0},
                                                     {0.1, "#ff8a26", 0.6},
                                                     {0.32, "#ffa232", 0.92},
                                                     {0.7, "#ffc54e", 1},
                                                     {1, "#ffd772", 0.9}});
    static const QGradientStops mfc = gradientStops(
        {{0, "#ffe2a8", 0}, {0.2, "#ffe2a8", 0.85}, {0.65, "#ffd08a", 0.8}, {1, "#ffb347", 0.35}});
    static const QGradientStops msand = gradientStops({{0, "#efd9a6", 1}, {1, "#c19a5c", 1}});
    static const QGradientStops mpost =
        gradientStops({{0, "#1e2547", 1}, {0.3, "#2a3360", 1}, {1, "#141a33", 1}});
    static const QGradientStops mdot =
        gradientStops({{0, "#ffd45e", 1}, {0.55, "#f8b840", 1}, {1, "#e8a330", 1}});
    switch (kind) {
        case MGrad::Kind::Mfi:
            return mfi;
        case MGrad::Kind::Mfc:
            return mfc;
        case MGrad::Kind::Msand:
            return msand;
        case MGrad::Kind::Mpost:
            return mpost;
        default:
            return mdot;
    }
}

// Built once and indexed by the form's enum value, so a form's value must stay below 9. A form
// missing from kMorphForms keeps an empty list.
const QGradientStops& skinStops(VelmorForm form) {
    static const std::array<QGradientStops, 9> table = [] {
        std::array<QGradientStops, 9> out;
        for (VelmorForm f : morph::kMorphForms) {
            for (const MSkinStop& s : morph::formDef(f)->skin.stops) {
                out[std::size_t(f)].push_back({s.at, VelmorDropRenderer::colour(s.col, s.opacity)});
            }
        }
        return out;
    }();
    return table[std::size_t(form)];
}

// A pooled layer the size of the painter's device, at its pixel ratio, transparent within `clear`
// (the whole layer when empty).
class Layer {
public:
    // The rectangle is in the layer's own pixels. Outside it the image still holds whatever its
    // last user drew, so a caller that passes one must blur and draw back only within it.
    Layer(VelmorMorphLayers& layers, const QPainter& p, QRect clear = {}) : m_layers(layers) {
        const QPaintDevice* d = p.device();
        const QSize size(d ? d->width() : 1, d ? d->height() : 1);
        m_image = &m_layers.take(size, d ? d->devicePixelRatioF() : 1);
        if (clear.isEmpty()) {
            m_image->fill(Qt::transparent);
            return;
        }
        clear &= m_image->rect();
        // Zero bytes are transparent in the premultiplied format, at 4 bytes a pixel. A rectangle
        // wholly off the image becomes empty above, and the loop does not run.
        for (int y = clear.top(); y <= clear.bottom(); ++y) {
            std::memset(m_image->scanLine(y) + clear.left() * 4, 0, std::size_t(clear.width()) * 4);
        }
    }
    ~Layer() { m_layers.give(*m_image); }
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;
    QImage& image() { return *m_image; }
    QPainter& painter() { return m_layers.painter(*m_image); }

private:
    VelmorMorphLayers& m_layers;
    QImage* m_image;
};

// Draws `part` of the layer (all of it when empty) at its place, at an opacity.
void paintLayer(QPainter& p, const QImage& layer, double opacity, QRect part = {}) {
    VelmorPainterKept kept(p);
    // The layer was painted under the caller's transform already; keeping it here would apply it
    // twice.
    p.resetTransform();
    // Multiplied with the painter's own opacity, so 0.4 inside a painter at 0.5 shows at 0.2.
    p.setOpacity(p.opacity() * std::clamp(opacity, 0.0, 1.0));
    if (part.isEmpty()) {
        p.drawImage(QPointF(0, 0), layer);
    } else {
        // The part is in pixels but the target point is in logical units: x 40 at pixel ratio 2
        // lands at 20.
        const double dpr = layer.devicePixelRatio();
        p.drawImage(QPointF(part.x() / dpr, part.y() / dpr), layer, part);
    }
}

}  // namespace

// Prefers an idle image of the right size, then the first idle one, and adds a slot only when all
// are busy. The pixels come back as they were left, so clearing is up to the taker. Each take()
// needs a give(), or the slot stays busy and the pool grows.
QImage& VelmorMorphLayers::take(QSize size, double dpr) {
    Slot* idle = nullptr;
    for (Slot& s : m_slots) {
        if (s.busy) continue;
        if (s.image.size() == size) {
            idle = &s;
            break;
        }
        if (!idle) idle = &s;
    }
    // A deque keeps its elements in place when it grows at the end, so references held by layers
    // already taken stay valid.
    if (!idle) idle = &m_slots.emplace_back();
    if (idle->image.size() != size || idle->image.devicePixelRatio() != dpr) {
        // The painter has to end before its image is replaced or its pixel ratio changes;
        // painter() begins it again on the next use.
        if (idle->painter.isActive()) idle->painter.end();
        if (idle->image.size() != size) idle->image = QImage(size, QImage::Format_ARGB32_Premultiplied);
        idle->image.setDevicePixelRatio(dpr);
    }
    idle->busy = true;
    return idle->image;
}

// Finds the slot by the image's address, so only the reference that take() returned may be passed,
// not a copy.
QPainter& VelmorMorphLayers::painter(const QImage& image) {
    for (Slot& s : m_slots) {
        if (&s.image != &image) continue;
        QPainter& lp = s.painter;
        if (!lp.isActive()) {
            lp.begin(&s.image);
            // Remembers the hints of a freshly begun painter, so that later uses can go back to
            // exactly these after clearing whatever a previous user switched on.
            s.hints = lp.renderHints();
        }
        lp.setClipping(false);
        lp.resetTransform();
        lp.setRenderHints(lp.renderHints(), false);
        lp.setRenderHints(s.hints, true);
        lp.setOpacity(1);
        lp.setCompositionMode(QPainter::CompositionMode_SourceOver);
        lp.setPen(QPen());
        lp.setBrush(QBrush());
        return lp;
    }
    Q_UNREACHABLE();
}

void VelmorMorphLayers::give(const QImage& image) {
    for (Slot& s : m_slots) {
        if (&s.image != &image) continue;
        s.busy = false;
        if (s.painter.isActive()) {
            // Lets go of the kit's pen and brush, which the kit may then change in place.
            s.painter.setPen(QPen());
            s.painter.setBrush(QBrush());
        }
    }
}

// The data and the layers are held by reference and must outlive the picture. With size 80 and
// overflow 10 the scale is 0.8, and canvas point (50, 50) maps to (48, 48).
VelmorMorphPicture::VelmorMorphPicture(const MData& data, VelmorMorphLook look, double size, double overflow,
                                       VelmorMorphLayers& layers)
    : m_data(data), m_look(std::move(look)), m_k(size / 100), m_overflow(overflow), m_layers(layers) {
    static std::atomic<std::uint64_t> pictures{0};
    // Numbers start at 1 and are not handed out twice, whereas an address could be reused by a
    // later picture and match a stale outline in the kit.
    m_id = ++pictures;
}

// The kit holds one outline per thread. The reference shows this picture's shape only until
// another picture's body() runs on the same thread, and pictures painted in turn rebuild it each
// time.
const QPainterPath& VelmorMorphPicture::body() const {
    // Every pass of a frame draws on the same outline, built into the kit's path once per picture.
    VelmorPaintKit& kit = VelmorPaintKit::local();
    if (kit.morphBodyOf != m_id) {
        VelmorDropRenderer::smoothClosed(m_data.points, m_k, m_overflow, kit.morphBody);
        kit.morphBodyOf = m_id;
    }
    return kit.morphBody;
}

QPainterPath VelmorMorphPicture::path(const std::vector<MCmd>& cmds) const {
    QPainterPath out;
    pathInto(cmds, out);
    return out;
}

// Appends to whatever the path already holds; a caller reusing one must clear it first, as draw()
// does.
void VelmorMorphPicture::pathInto(const std::vector<MCmd>& cmds, QPainterPath& out) const {
    for (const MCmd& c : cmds) {
        const auto& v = c.v;
        switch (c.kind) {
            case MCmd::Kind::M:
                out.moveTo(map(v[0], v[1]));
                break;
            case MCmd::Kind::L:
                out.lineTo(map(v[0], v[1]));
                break;
            case MCmd::Kind::Q:
                out.quadTo(map(v[0], v[1]), map(v[2], v[3]));
                break;
            case MCmd::Kind::C:
                out.cubicTo(map(v[0], v[1]), map(v[2], v[3]), map(v[4], v[5]));
                break;
            case MCmd::Kind::Z:
                out.closeSubpath();
                break;
        }
    }
}

void VelmorMorphPicture::fill(QPainter& p, const QPainterPath& path, const MPrim::Paint& paint) const {
    p.setPen(Qt::NoPen);
    if (const auto* hex = std::get_if<std::string>(&paint)) {
        p.fillPath(path, VelmorPaintKit::local().solid(VelmorDropRenderer::colour(*hex, 1)));
        return;
    }
    const MGrad& grad = std::get<MGrad>(paint);
    const QRectF box = path.boundingRect();
    // The gradient is given in fractions of the shape's box: the box is scaled to a unit square,
    // so a circle of radius 0.8 becomes an ellipse in a box that is not square. The shape itself
    // serves as the clip, intersected with any clip already set.
    auto boxRadial = [&](const QGradientStops& s, double cx, double cy, double r) {
        // A flat box would make the scale impossible to invert; the negated test also turns away
        // NaN.
        if (!(box.width() > 0) || !(box.height() > 0)) return;
        p.save();
        p.setClipPath(path, Qt::IntersectClip);
        p.translate(box.topLeft());
        p.scale(box.width(), box.height());
        QRadialGradient g(QPointF(cx, cy), r);
        g.setStops(s);
        p.fillRect(QRectF(0, 0, 1, 1), g);
        p.restore();
    };
    auto linear = [&](const QGradientStops& s, QPointF a, QPointF b) {
        QLinearGradient g(a, b);
        g.setStops(s);
        p.fillPath(path, g);
    };
    switch (grad.kind) {
        case MGrad::Kind::Skin: {
            const MFormDef* def = morph::formDef(grad.form);
            if (!def) return;
            if (def->skin.lin) {
                const auto& l = *def->skin.lin;
                // The x values are offsets from the canvas middle and the y values are plain
                // canvas heights, so an l[0] of -20 starts at x 30.
                linear(skinStops(grad.form), map(50 + l[0], l[1]), map(50 + l[2], l[3]));
            } else if (def->skin.rad) {
                const auto& r = *def->skin.rad;
                boxRadial(skinStops(grad.form), r[0], r[1], r[2]);
            }
            return;
        }
        case MGrad::Kind::Mfi:
            // Runs upwards between fixed canvas heights, so the colours stay put when the shape
            // changes; the two kinds below span the shape's own box instead.
            linear(named(grad.kind), map(50, 69), map(50, 22));
            return;
        case MGrad::Kind::Mfc:
            linear(named(grad.kind), map(50, 66), map(50, 30));
            return;
        case MGrad::Kind::Msand:
            linear(named(grad.kind), box.topLeft(), box.bottomLeft());
            return;
        case MGrad::Kind::Mpost:
            linear(named(grad.kind), box.topLeft(), box.topRight());
            return;
        case MGrad::Kind::Mdot:
            boxRadial(named(grad.kind), 0.38, 0.3, 0.8);
            return;
    }
}

void VelmorMorphPicture::draw(QPainter& p, const MPrim& prim, const QPainterPath& bodyPath) const {
    if (!(prim.opacity > 0)) return;
    // One path is rebuilt for every primitive, frame after frame, keeping its storage.
    thread_local QPainterPath scratch;
    // The shared scratch path works because nothing called while it is in use comes back into
    // draw(). A shape that is neither commands nor an ellipse uses the body outline and leaves the
    // scratch alone.
    const QPainterPath* chosen = &scratch;
    if (const auto* cmds = std::get_if<std::vector<MCmd>>(&prim.geo)) {
        scratch.clear();
        pathInto(*cmds, scratch);
    } else if (const auto* e = std::get_if<MPrim::Ellipse>(&prim.geo)) {
        scratch.clear();
        scratch.addEllipse(QRectF(map(e->cx - e->rx, e->cy - e->ry), map(e->cx + e->rx, e->cy + e->ry)));
    } else {
        chosen = &bodyPath;
    }
    const QPainterPath& shape = *chosen;
    if (shape.isEmpty()) return;
    auto paint = [&](QPainter& q) {
        q.setRenderHint(QPainter::Antialiasing);
        if (prim.fill) fill(q, shape, *prim.fill);
        // Only a plain colour with a positive width is stroked, after the fill and so on top of
        // it.
        const auto* hex = prim.stroke ? std::get_if<std::string>(&*prim.stroke) : nullptr;
        if (hex && prim.sw > 0) {
            q.strokePath(shape,
                         VelmorPaintKit::local().pen(VelmorDropRenderer::colour(*hex, 1), prim.sw * m_k,
                                                     prim.capRound ? Qt::RoundCap : Qt::FlatCap,
                                                     prim.joinRound ? Qt::RoundJoin : Qt::MiterJoin, 10));
        }
    };
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
    // The blur in device pixels: 2 at size 80 and pixel ratio 2 gives 2 * 0.8 * 2 = 3.2. Under
    // half a pixel the shape is painted straight onto the caller's painter, without a layer.
    const double sigma = prim.blur * m_k * dpr;
    if (!(sigma >= 0.5)) {
        VelmorPainterKept kept(p);
        p.setOpacity(p.opacity() * std::min(prim.opacity, 1.0));
        paint(p);
        return;
    }
    // Only the shape's own box and the blur's reach around it are cleared, blurred and drawn.
    const double reach = 3 * sigma + (prim.stroke ? prim.sw * m_k * dpr : 0) + 2;
    const QRect part = p.deviceTransform()
                           .mapRect(shape.boundingRect())
                           .adjusted(-reach, -reach, reach, reach)
                           .toAlignedRect();
    // An empty rectangle tells Layer to clear the whole image, so a single pixel stands in for it.
    Layer pooled(m_layers, p, part.isEmpty() ? QRect(0, 0, 1, 1) : part);
    QImage& layer = pooled.image();
    const QRect within = (part.isEmpty() ? QRect(0, 0, 1, 1) : part) & layer.rect();
    if (within.isEmpty()) return;
    {
        QPainter& lp = pooled.painter();
        lp.setTransform(p.transform());
        paint(lp);
    }
    VelmorBlur::gaussian(layer, within, sigma);
    paintLayer(p, layer, prim.opacity, within);
}

void VelmorMorphPicture::drawList(QPainter& p, const std::vector<MPrim>& list,
                                  const QPainterPath& bodyPath) const {
    for (const MPrim& prim : list) draw(p, prim, bodyPath);
}

// Paints the content on its own layer and fades the result once, so overlapping shapes do not show
// through each other as they would if each were faded alone. Near full opacity this makes no
// visible difference, and the layer is skipped.
template <class Content>
void VelmorMorphPicture::group(QPainter& p, double opacity, Content&& content) const {
    if (opacity >= 0.999) {
        content(p);
        return;
    }
    Layer pooled(m_layers, p);
    QImage& layer = pooled.image();
    {
        QPainter& lp = pooled.painter();
        lp.setTransform(p.transform());
        content(lp);
    }
    paintLayer(p, layer, opacity);
}

// Paints the content on a layer, multiplies it by a radial alpha that is full up to s0 and gone at
// s1, both fractions of the radius, then draws what is left at the given opacity.
template <class Content>
void VelmorMorphPicture::masked(QPainter& p, const MMask& mask, double opacity, Content&& content) const {
    const double s0 = std::clamp(mask.s0, 0.0, 1.0);
    const double s1 = std::clamp(std::max(mask.s1, s0), 0.0, 1.0);
    // Equal stops get a tiny step for a hard edge, 0.6 fading out by 0.600001; at 1 there is no
    // room for it and both stay at 1.
    const double hidden = s1 > s0 ? s1 : std::min(s0 + 1e-6, 1.0);
    const double r = std::max(mask.r * m_k, 1e-6);
    const QRectF all(map(-60, -80), map(160, 160));
    // Nothing shows beyond the reveal's circle: only its box is cleared, painted, masked and drawn.
    QRectF shown = all;
    // With a radius of 40 and hidden at 0.7 the box reaches 28 from the centre. Values that are
    // not finite cannot bound anything, so the whole canvas area is kept.
    if (std::isfinite(mask.cx) && std::isfinite(mask.cy) && std::isfinite(r)) {
        const QPointF c = map(mask.cx, mask.cy);
        const double reach = r * hidden;
        shown &= QRectF(c.x() - reach, c.y() - reach, 2 * reach, 2 * reach);
    }
    if (shown.isEmpty()) return;
    const QRect part = p.deviceTransform().mapRect(shown).toAlignedRect().adjusted(-2, -2, 2, 2);
    Layer pooled(m_layers, p, part);
    QImage& layer = pooled.image();
    const QRect within = part & layer.rect();
    if (within.isEmpty()) return;
    {
        QPainter& lp = pooled.painter();
        const double dpr = layer.devicePixelRatio();
        // Set before the transform, since these are layer units and not canvas units. It keeps the
        // content and the mask fill inside the cleared box, away from old pixels.
        lp.setClipRect(
            QRectF(within.x() / dpr, within.y() / dpr, within.width() / dpr, within.height() / dpr));
        lp.setTransform(p.transform());
        content(lp);
        // DestinationIn keeps the painted pixels in proportion to the source's alpha, so only the
        // gradient's alpha counts and its white is not seen.
        lp.setCompositionMode(QPainter::CompositionMode_DestinationIn);
        QRadialGradient g(map(mask.cx, mask.cy), r);
        const QColor clear(255, 255, 255, 0);
        g.setStops(
            VelmorPaintKit::local().stops({{0, Qt::white}, {s0, Qt::white}, {hidden, clear}, {1, clear}}));
        lp.fillRect(all, g);
    }
    paintLayer(p, layer, opacity, within);
}

// Each form's list fades as one group, with no reveal mask. Later layers land on top of earlier
// ones.
void VelmorMorphPicture::sides(QPainter& p, bool frontSide) {
    if (m_data.layers.empty()) return;
    const QPainterPath& b = body();
    for (const MLayerOut& l : m_data.layers) {
        const auto& list = frontSide ? l.front : l.back;
        const double op = frontSide ? l.frontOpacity : l.backOpacity;
        if (list.empty() || !(op > 0)) continue;
        group(p, op, [&](QPainter& q) { drawList(q, list, b); });
    }
}

void VelmorMorphPicture::back(QPainter& p) {
    sides(p, false);
}
void VelmorMorphPicture::front(QPainter& p) {
    sides(p, true);
}

void VelmorMorphPicture::skin(QPainter& p) {
    if (m_data.layers.empty()) return;
    const QPainterPath& b = body();
    for (const MLayerOut& l : m_data.layers) {
        if (!l.skinShown || !(l.skinOpacity > 0)) continue;
        // All forms fill the same body outline; only the gradient, the mask and the opacity tell
        // them apart.
        masked(p, l.mask, l.skinOpacity, [&](QPainter& q) {
            q.setRenderHint(QPainter::Antialiasing);
            fill(q, b, MGrad{MGrad::Kind::Skin, l.form});
        });
    }
    // Drawn once after the forms' skins and outside their masks.
    drawList(p, m_data.skinX, b);
}

void VelmorMorphPicture::inside(QPainter& p) {
    if (m_data.layers.empty()) return;
    const QPainterPath& b = body();
    for (const MLayerOut& l : m_data.layers) {
        if (l.det.empty() || !(l.detOpacity > 0)) continue;
        masked(p, l.mask, l.detOpacity, [&](QPainter& q) {
            if (!l.detTurn) {
                drawList(q, l.det, b);
                return;
            }
            const QPointF c = map(l.detTurn->cx, l.detTurn->cy);
            // Turns about the point c: it is moved to the origin, the painter is rotated, and the
            // point is moved back, so c itself stays where it was.
            q.translate(c);
            q.rotate(l.detTurn->deg);
            q.translate(-c);
            if (l.detTurn->opacity > 0)
                group(q, l.detTurn->opacity, [&](QPainter& r) { drawList(r, l.det, b); });
        });
    }
    if (m_data.hl) draw(p, *m_data.hl, b);
}

void VelmorMorphPicture::face(QPainter& p) {
    if (m_data.face.empty()) return;
    drawList(p, m_data.face, body());
}

void VelmorMorphPicture::top(QPainter& p) {
    if (m_data.vapour.empty()) return;
    Layer pooled(m_layers, p);
    QImage& layer = pooled.image();
    {
        QPainter& lp = pooled.painter();
        lp.setTransform(p.transform());
        // The empty outline makes draw() skip a primitive that asks for the body shape. The rest
        // gather on one layer so that a single blur softens them together.
        drawList(lp, m_data.vapour, QPainterPath());
    }
    const double dpr = p.device() ? p.device()->devicePixelRatioF() : 1;
    VelmorBlur::gaussian(layer, layer.rect(), m_data.vapourBlur * m_k * dpr);
    paintLayer(p, layer, 1);
}

}  // namespace velmor
