#include "Velmor/characterview/VelmorDropRenderer.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <numbers>
#include <vector>

#include <QImage>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QRadialGradient>
#include <QTransform>

#include "Velmor/character/AV.h"
#include "Velmor/characterview/VelmorBlur.h"
#include "Velmor/characterview/VelmorPaintKit.h"
#include "Velmor/characterview/VelmorPainterKept.h"

namespace velmor {

namespace {

constexpr double kPi = std::numbers::pi;

// Saves the painter around one layer so that nothing it sets reaches the next, clip included.
struct Saved {
    explicit Saved(QPainter& p) : m_p(p) { m_p.save(); }
    ~Saved() { m_p.restore(); }
    QPainter& m_p;
};

using Kept = VelmorPainterKept;

const QBrush& solid(const QColor& c) {
    return VelmorPaintKit::local().solid(c);
}

const QGradientStops& stops(const QColor& a, const QColor& b) {
    return VelmorPaintKit::local().stops(a, b);
}

const QGradientStops& stops(const QColor& a, const QColor& b, const QColor& c) {
    return VelmorPaintKit::local().stops(a, b, c);
}

// A kept pen, `width` wide: round ends and joins with `round`, else as QPen(colour, width).
QPen& penOf(const QColor& c, double width, bool round) {
    return VelmorPaintKit::local().pen(c, width, round ? Qt::RoundCap : Qt::SquareCap,
                                       round ? Qt::RoundJoin : Qt::BevelJoin, round ? 10 : 2);
}

// The layer at least `px` big, with its painter active on it.
QPainter& scratch(QSize px) {
    VelmorPaintKit& k = VelmorPaintKit::local();
    if (k.layer.width() < px.width() || k.layer.height() < px.height()) {
        if (k.layerPainter.isActive()) k.layerPainter.end();
        k.layer = QImage(px.expandedTo(k.layer.size()), QImage::Format_ARGB32_Premultiplied);
        k.layer.fill(Qt::transparent);
    }
    if (!k.layerPainter.isActive()) {
        k.layerPainter.begin(&k.layer);
        k.layerPainter.setRenderHint(QPainter::Antialiasing);
    }
    return k.layerPainter;
}

// What a blurred layer is painted in: one colour, its alpha running from `from` at y0 to `to` at
// y1 (points, a gradient down the layer, held past either end) when y0 and y1 differ.
struct Ink {
    QColor colour;
    double y0 = 0, y1 = 0;
    float from = 1, to = 1;
};

// Paints the shape `paint` draws, in `ink`, into a layer blurred by `blur` points, then lays it on
// `target` with the layer's opacity and blend mode. `paint` fills or strokes with the brush it is
// handed. `bounds` (points) holds everything `paint` draws. The layer holds the shape's coverage
// alone, whose one channel is blurred before the ink is laid on: a quarter of blurring the colour.
template <class Paint>
void blurred(QPainter& target, QRectF bounds, double blur, double opacity, const Ink& ink, Paint&& paint,
             QPainter::CompositionMode mode = QPainter::CompositionMode_SourceOver) {
    if (!(opacity > 0)) return;
    QPaintDevice* device = target.device();
    const double dpr = device ? device->devicePixelRatioF() : 1;
    const double sigma = blur * dpr;
    Kept kept(target);
    target.setOpacity(target.opacity() * std::min(opacity, 1.0));
    target.setCompositionMode(mode);
    const bool ramp = ink.y0 != ink.y1;
    if (!(sigma >= 0.5) || !device) {
        if (!ramp) {
            paint(target, solid(ink.colour));
            return;
        }
        QColor a = ink.colour, b = ink.colour;
        a.setAlphaF(a.alphaF() * ink.from);
        b.setAlphaF(b.alphaF() * ink.to);
        QLinearGradient g(QPointF(0, ink.y0), QPointF(0, ink.y1));
        g.setStops(stops(a, b));
        paint(target, QBrush(g));
        return;
    }
    // A wide blur loses nothing at a lower resolution: the layer is painted and blurred at 1/k of
    // the device's pixels and drawn back scaled up, which cuts its cost by about k squared.
    const int k = sigma >= 3 ? std::min(4, static_cast<int>(sigma / 1.5)) : 1;
    const double ldpr = dpr / k;
    const double lsigma = sigma / k;
    const QSize layerPx(device->width() / k + 2, device->height() / k + 2);
    QPainter& lp = scratch(layerPx);
    QImage& layer = VelmorPaintKit::local().layer;
    const int pad = static_cast<int>(std::ceil(3 * lsigma)) + 1;
    QRect region = QRectF(bounds.x() * ldpr, bounds.y() * ldpr, bounds.width() * ldpr, bounds.height() * ldpr)
                       .toAlignedRect()
                       .adjusted(-pad, -pad, pad, pad)
                       .intersected(QRect(QPoint(0, 0), layerPx));
    // An ink that fades in from nothing at y0 leaves every row above it clear, and those rows read
    // only the layer's rows within the blur's reach of them: the rows above that are neither painted
    // nor blurred (the rim's upper half).
    if (ramp && ink.from == 0 && ink.y0 < ink.y1)
        region.setTop(std::max(region.top(), static_cast<int>(std::floor(ink.y0 * ldpr)) - pad - 1));
    if (region.isEmpty()) return;
    {
        // The layer is addressed in pixels; the painter's scale maps the caller's points onto it.
        // Each use starts from a fresh painter's pen and brush and ends letting go of the kit's.
        lp.setClipping(false);
        lp.resetTransform();
        lp.setPen(QPen());
        lp.setBrush(QBrush());
        lp.setCompositionMode(QPainter::CompositionMode_Source);
        lp.fillRect(region, Qt::transparent);
        lp.setCompositionMode(QPainter::CompositionMode_SourceOver);
        lp.setClipRect(region);
        lp.scale(ldpr, ldpr);
        paint(lp, solid(Qt::white));
        lp.setPen(QPen());
        lp.setBrush(QBrush());
    }
    VelmorBlur::Tint tint{.colour = qPremultiply(ink.colour.rgba())};
    if (ramp) tint = {tint.colour, ink.from, ink.to, ink.y0 * ldpr, ink.y1 * ldpr};
    // Only the part left with ink is drawn back: elsewhere the layer is clear and would change
    // nothing. A clear pixel kept around it is what the smooth scaling reads past its edge, as it
    // read from the whole region.
    const QRect inked = VelmorBlur::tinted(layer, region, lsigma, tint);
    if (inked.isEmpty()) return;
    const QRect part = inked.adjusted(-1, -1, 1, 1).intersected(region);
    if (k > 1) target.setRenderHint(QPainter::SmoothPixmapTransform);
    target.drawImage(QRectF(part.x() / ldpr, part.y() / ldpr, part.width() / ldpr, part.height() / ldpr),
                     layer, QRectF(part));
}

QRectF ellipseRect(QPointF c, double rx, double ry) {
    return {c.x() - rx, c.y() - ry, 2 * rx, 2 * ry};
}

// The closed curve smoothClosed() makes, flattened into `path` to within a quarter of a pixel at
// `dpr`, as Qt's raster engine flattens curves.
void flatClosed(std::span<const VelmorPoint> pts, double s, double o, double dpr, QPainterPath& path) {
    path.clear();
    const std::size_t n = pts.size();
    if (n <= 2) return;
    auto m = [&](VelmorPoint q) { return QPointF((q.x + o) * s, (q.y + o) * s); };
    const QPointF first = m(pts[0]);
    path.moveTo(first);
    for (std::size_t i = 0; i < n; ++i) {
        const VelmorPoint prev = pts[(i + n - 1) % n];
        const VelmorPoint cur = pts[i];
        const VelmorPoint next = pts[(i + 1) % n];
        const VelmorPoint next2 = pts[(i + 2) % n];
        const QPointF p0 = m(cur), p3 = m(next);
        const QPointF p1 = m({cur.x + (next.x - prev.x) / 6, cur.y + (next.y - prev.y) / 6});
        const QPointF p2 = m({next.x - (next2.x - cur.x) / 6, next.y - (next2.y - cur.y) / 6});
        // A cubic's chords stray from it by at most 3/4 of its largest second difference over the
        // square of their count.
        const QPointF d1 = p0 - 2 * p1 + p2, d2 = p1 - 2 * p2 + p3;
        const double bend = std::max(std::hypot(d1.x(), d1.y()), std::hypot(d2.x(), d2.y())) * dpr;
        const int steps = std::clamp(static_cast<int>(std::ceil(std::sqrt(0.75 * bend / 0.25))), 1, 64);
        for (int k = 1; k < steps; ++k) {
            const double t = static_cast<double>(k) / steps, u = 1 - t;
            const double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
            path.lineTo(a * p0 + b * p1 + c * p2 + d * p3);
        }
        if (i + 1 < n) path.lineTo(p3);
    }
    path.closeSubpath();
}

// The band `width` wide centred on `outline`, a closed run of lines as flatClosed() makes it, as a
// path to fill: what stroking it draws (its joins mitred), without Qt's stroker working every join.
// With `top`, only the stretches of the band that reach down to it or below are made, each closed
// across its ends above `top`: the same pixels from there down, for a fill whose rows above are cut
// away anyway, and Qt's rasterizer works only the part that shows.
void bandAround(const QPainterPath& outline, double width, QPainterPath& band,
                double top = -std::numeric_limits<double>::infinity()) {
    band.clear();
    band.setFillRule(Qt::WindingFill);
    thread_local std::vector<QPointF> at;
    at.clear();
    for (int i = 0; i < outline.elementCount(); ++i) {
        const QPointF q = outline.elementAt(i);
        if (at.empty() || std::hypot(q.x() - at.back().x(), q.y() - at.back().y()) > 1e-9) at.push_back(q);
    }
    while (at.size() > 1 &&
           std::hypot(at.front().x() - at.back().x(), at.front().y() - at.back().y()) <= 1e-9)
        at.pop_back();
    const std::size_t n = at.size();
    if (n < 3) return;
    thread_local std::vector<QPointF> side;
    side.resize(n);
    auto normal = [&](std::size_t a, std::size_t b) {
        const QPointF d = at[b] - at[a];
        const double len = std::hypot(d.x(), d.y());
        return QPointF(-d.y() / len, d.x() / len);
    };
    const double h = width / 2;
    QPointF before = normal(n - 1, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const QPointF after = normal(i, (i + 1) % n);
        QPointF m = before + after;
        const double len = std::hypot(m.x(), m.y());
        // A mitre as long as its join asks, up to twice the half width (the turns are small).
        const double cosHalf = std::max(len / 2, 0.5);
        m = len > 1e-12 ? m / len * (h / cosHalf) : after * h;
        side[i] = m;
        before = after;
    }
    // A corner's offset is at most twice the half width, so a stretch between two corners that far
    // above `top` (and a point more) stays above it.
    auto reaches = [&](std::size_t i) { return at[i].y() + 2 * h + 1 >= top; };
    std::size_t start = 0;
    while (start < n && reaches(start)) ++start;
    if (start == n) {
        band.moveTo(at[0] + side[0]);
        for (std::size_t i = 1; i < n; ++i) band.lineTo(at[i] + side[i]);
        band.closeSubpath();
        band.moveTo(at[0] - side[0]);
        for (std::size_t i = n - 1; i > 0; --i) band.lineTo(at[i] - side[i]);
        band.closeSubpath();
        return;
    }
    // Each run of corners that reach, with the corner before and after it (which do not), goes out
    // along one side and back along the other.
    for (std::size_t step = 1; step < n;) {
        if (!reaches((start + step) % n)) {
            ++step;
            continue;
        }
        std::size_t len = 0;
        while (step + len < n && reaches((start + step + len) % n)) ++len;
        const std::size_t first = start + step - 1, last = start + step + len;
        band.moveTo(at[first % n] + side[first % n]);
        for (std::size_t i = first + 1; i <= last; ++i) band.lineTo(at[i % n] + side[i % n]);
        for (std::size_t i = last + 1; i-- > first;) band.lineTo(at[i % n] - side[i % n]);
        band.closeSubpath();
        step += len;
    }
}

// The part of `outline` (one closed run of lines, as flatClosed() makes it) at or below `top`, into
// `part`: cut along y = top, so that filling it gives a fill of the whole its pixels from the row
// below `top` down, and Qt's rasterizer works only that part.
void partBelow(const QPainterPath& outline, double top, QPainterPath& part) {
    part.clear();
    const int n = outline.elementCount();
    if (n < 3) return;
    bool started = false;
    auto add = [&](QPointF q) {
        if (started) {
            part.lineTo(q);
        } else {
            part.moveTo(q);
            started = true;
        }
    };
    for (int i = 0; i < n; ++i) {
        const QPointF a = outline.elementAt(i), b = outline.elementAt((i + 1) % n);
        const bool aIn = a.y() >= top, bIn = b.y() >= top;
        if (aIn) add(a);
        if (aIn != bIn) add(QPointF(a.x() + (b.x() - a.x()) * (top - a.y()) / (b.y() - a.y()), top));
    }
    if (started) part.closeSubpath();
}

// The filled outline of a round-ended stroke `width` wide along quadratic curves, its curves split
// as finely as Qt's stroker splits them at `dpr` device pixels a unit: `pts` is a start point and then a
// control and an end point per curve, relative to where the stroke is drawn, closed or not. The face draws
// the same few strokes frame after frame, only moved, so each outline is worked once and kept, instead of
// Qt's stroker offsetting and flattening every curve every frame.
const QPainterPath& strokeOutline(std::span<const QPointF> pts, bool closed, double width, double dpr) {
    struct Kept {
        std::array<QPointF, 5> pts;
        std::size_t n = 0;
        bool closed = false;
        double width = 0, dpr = 0;
        QPainterPath outline;
    };
    thread_local std::array<Kept, 32> kept;
    thread_local std::size_t next = 0;
    for (const Kept& k : kept) {
        if (k.n == pts.size() && k.closed == closed && k.width == width && k.dpr == dpr &&
            std::equal(pts.begin(), pts.end(), k.pts.begin()))
            return k.outline;
    }
    Kept& k = kept[next];
    next = (next + 1) % kept.size();
    k.n = std::min(pts.size(), k.pts.size());
    std::copy_n(pts.begin(), k.n, k.pts.begin());
    k.closed = closed;
    k.width = width;
    k.dpr = dpr;
    QPainterPath line;
    if (k.n > 0) line.moveTo(k.pts[0]);
    for (std::size_t i = 1; i + 1 < k.n; i += 2) line.quadTo(k.pts[i], k.pts[i + 1]);
    if (closed) line.closeSubpath();
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(Qt::RoundCap);
    stroker.setJoinStyle(Qt::RoundJoin);
    stroker.setMiterLimit(10);
    // As fine as the painter's stroker works at this scale.
    stroker.setCurveThreshold(0.25 / dpr);
    k.outline = stroker.createStroke(line);
    return k.outline;
}

}  // namespace

QColor VelmorDropRenderer::colour(std::string_view hex, double alpha) {
    const auto c = AV::hx(hex);
    QColor q(c[0], c[1], c[2]);
    q.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return q;
}

QPainterPath VelmorDropRenderer::smoothClosed(std::span<const VelmorPoint> pts, double s, double o) {
    QPainterPath path;
    smoothClosed(pts, s, o, path);
    return path;
}

void VelmorDropRenderer::smoothClosed(std::span<const VelmorPoint> pts, double s, double o,
                                      QPainterPath& path) {
    path.clear();
    const std::size_t n = pts.size();
    if (n <= 2) return;
    auto m = [&](VelmorPoint q) { return QPointF((q.x + o) * s, (q.y + o) * s); };
    path.moveTo(m(pts[0]));
    for (std::size_t i = 0; i < n; ++i) {
        const VelmorPoint prev = pts[(i + n - 1) % n];
        const VelmorPoint cur = pts[i];
        const VelmorPoint next = pts[(i + 1) % n];
        const VelmorPoint next2 = pts[(i + 2) % n];
        const VelmorPoint c1{cur.x + (next.x - prev.x) / 6, cur.y + (next.y - prev.y) / 6};
        const VelmorPoint c2{next.x - (next2.x - cur.x) / 6, next.y - (next2.y - cur.y) / 6};
        path.cubicTo(m(c1), m(c2), m(next));
    }
    path.closeSubpath();
}

QPainterPath VelmorDropRenderer::movingDrop(VelmorPoint c, double r, VelmorPoint v, double D, double T,
                                            double M, double s, double o) {
    QPainterPath path;
    movingDrop(c, r, v, D, T, M, s, o, path);
    return path;
}

void VelmorDropRenderer::movingDrop(VelmorPoint c, double r, VelmorPoint v, double D, double T, double M,
                                    double s, double o, QPainterPath& path) {
    const double speed = std::hypot(v.x, v.y);
    const double k = speed / D;
    const double e = k > T ? M : 1 + k;
    const double phi = speed > 0.001 ? std::atan2(v.y, v.x) : kPi / 2;
    std::array<VelmorPoint, 12> pts;
    for (int j = 0; j < 12; ++j) {
        const double th = j * 2 * kPi / 12;
        const double cs = std::cos(th);
        double a, q = 1;
        if (cs < 0) {
            a = cs * r * e;
            q = std::max(1 + 1.6 * 0.62 * cs * (e - 1) / e, 0.18);
        } else {
            a = cs * r;
        }
        const double b = std::sin(th) * r / std::sqrt(e) * q;
        pts[static_cast<std::size_t>(j)] = {c.x + a * std::cos(phi) - b * std::sin(phi),
                                            c.y + a * std::sin(phi) + b * std::cos(phi)};
    }
    smoothClosed(pts, s, o, path);
}

void VelmorDropRenderer::draw(const VelmorFrame& f, QPainter& p, VelmorMorphDrawing* morph,
                              std::span<const VelmorPoint> outline) const {
    const VelmorMorphLook L = morph ? morph->look() : VelmorMorphLook{};
    const double S = s();
    const auto& c = f.B.c;
    const double w = f.box.x1 - f.box.x0;
    const double h = f.box.y1 - f.box.y0;
    VelmorPaintKit& kit = VelmorPaintKit::local();
    QPainterPath& body = kit.body;
    // A given outline of two points or fewer is no body at all: nothing is filled, and the frame's
    // own points do not stand in for it.
    smoothClosed(outline.empty() ? std::span<const VelmorPoint>(f.points) : outline, S, m_overflow, body);
    // The body's three colours, which the drops and splats share.
    const QGradientStops& bodyStops = stops(colour(f.col[0]), colour(f.col[1]), colour(f.col[2]));
    const QRectF bodyRect = body.boundingRect();
    // The body's rim and outline are filled as bands around its outline flattened once: Qt's
    // stroker would offset each of its curves by subdividing them, twice a frame. The body's own
    // fills and its clip take that outline too, as close to the curve as Qt flattens it, instead
    // of Qt flattening every curve again for each of the four.
    thread_local QPainterPath flat;
    QPaintDevice* device = p.device();
    flatClosed(outline.empty() ? std::span<const VelmorPoint>(f.points) : outline, S, m_overflow,
               device ? device->devicePixelRatioF() : 1, flat);
    const bool light = m_theme == VelmorTheme::Light;
    const bool notch = m_theme == VelmorTheme::Notch;
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);

    // Floor shadows.
    if (!notch && m_shadows) {
        const double hop = c[Ch::hop];
        const double a = std::clamp(std::max(hop, 0.0) / 12, 0.0, 1.0);
        const double fl = 1 - std::min(std::max(hop, 0.0) / 45, 0.8);
        const double base = light ? 0.12 : (f.tinted ? 0.22 : 0.1);
        const QColor softColour = light ? colour("#141a2e") : (f.tinted ? colour(f.tint) : colour("#7d8cc4"));
        const QRectF soft =
            ellipseRect(map(50 + c[Ch::dx], 89.8), std::max(29 * c[Ch::sx] * fl, 1.0) * S, 4 * fl * S);
        blurred(p, soft, 1.5 * S, base * fl * (L.shadow ? L.shadow->kS : 1), {softColour},
                [&](QPainter& q, const QBrush& ink) {
                    q.setPen(Qt::NoPen);
                    q.setBrush(ink);
                    q.drawEllipse(soft);
                });
        const double cx = L.shadow ? L.shadow->cx : 50 + c[Ch::dx];
        const double rx = L.shadow ? L.shadow->rx : std::max((0.6 + 0.4 * (1 - a)) * 22 * c[Ch::sx], 1.0);
        const QRectF contact = ellipseRect(map(cx, 89), rx * S, 1.7 * S);
        blurred(p, contact, 0.7 * S, (light ? 0.28 : 0.55) * (1 - a) * (L.shadow ? L.shadow->kC : 1),
                {light ? colour("#141a2e") : QColor(Qt::black)}, [&](QPainter& q, const QBrush& ink) {
                    q.setPen(Qt::NoPen);
                    q.setBrush(ink);
                    q.drawEllipse(contact);
                });
    }

    // Back particles and dots.
    if (!L.hideParticles) particles(f, VelmorParticle::Layer::Back, bodyStops, p);
    auto dots = [&](bool front) {
        for (const VelmorFrame::Dot& d : f.dots) {
            if (d.front != front) continue;
            Kept kept(p);
            p.setOpacity(p.opacity() * std::clamp(d.opacity * L.dotsK, 0.0, 1.0));
            p.setPen(Qt::NoPen);
            p.setBrush(solid(colour(d.fill)));
            movingDrop({d.x, d.y}, d.r, {d.vx, d.vy}, 160, 0.8, 1.8, S, m_overflow, kit.shape);
            p.drawPath(kit.shape);
        }
    };
    dots(false);

    // Back glow.
    if (m_shadows) {
        QColor glowColour;
        double opacity;
        if (L.glow) {
            glowColour = colour(L.glow->hex);
            opacity = std::clamp(L.glow->opacity, 0.0, 1.0);
        } else if (notch) {
            glowColour = f.tinted ? colour(f.tint) : colour("#4a66d0");
            opacity = std::min(std::max(1.8 * c[Ch::glow], f.tinted ? 0.6 : 0.45), 1.0);
        } else {
            glowColour = colour(f.tint);
            opacity = std::clamp(c[Ch::glow], 0.0, 1.0) * (light ? 0.55 : 0.9);
        }
        blurred(p, bodyRect, 6 * S, opacity, {glowColour},
                [&](QPainter& q, const QBrush& ink) { q.fillPath(flat, ink); });
    }

    // The morph's back layer.
    if (morph) {
        Saved saved(p);
        morph->back(p);
    }

    // Body.
    const QPointF gc = map(f.box.x0 + 0.36 * w, f.box.y0 + 0.3 * h);
    const double gr = 0.85 * std::max(w, h) * S;
    if (!body.isEmpty()) {
        Kept kept(p);
        p.setOpacity(p.opacity() * std::clamp(L.bodyOpacity, 0.0, 1.0));
        QRadialGradient g(gc, std::max(gr, 1e-6));
        g.setStops(bodyStops);
        p.fillPath(flat, g);
    }

    // The morph's skin.
    if (morph) {
        Saved saved(p);
        morph->skin(p);
    }

    // Inner layers, clipped to the body.
    {
        Saved clip(p);
        p.setClipPath(flat);  // an empty body clips everything away
        {
            Kept kept(p);
            p.setOpacity(p.opacity() * 0.7);
            const QPointF from = map(0, f.box.y0 + 0.45 * h), to = map(0, f.box.y1);
            QLinearGradient g(from, to);
            g.setStops(stops(colour(f.col[2], 0), colour(f.col[2], 0.6)));
            // Above where it starts the gradient is clear: only the body from a pixel's row above
            // that is filled.
            const QTransform& toDevice = p.deviceTransform();
            if (from.y() < to.y() && toDevice.type() <= QTransform::TxScale && toDevice.m22() > 0) {
                const double row = std::floor(toDevice.m22() * from.y() + toDevice.dy()) - 1;
                partBelow(flat, (row - toDevice.dy()) / toDevice.m22(), kit.shape);
                p.fillPath(kit.shape, g);
            } else {
                p.fillPath(flat, g);
            }
        }
        const QRectF glow = ellipseRect(map(f.bc.x, f.box.y0 + std::clamp(c[Ch::glowY], 0.0, 1.0) * h),
                                        0.3 * w * S, 0.25 * h * S);
        blurred(
            p, glow, 6.5 * S, L.lightK * std::clamp(c[Ch::tintK], 0.0, 1.0) * (notch ? 0.9 : 0.62),
            {colour(f.tint)},
            [&](QPainter& q, const QBrush& ink) {
                q.setPen(Qt::NoPen);
                q.setBrush(ink);
                q.drawEllipse(glow);
            },
            QPainter::CompositionMode_Screen);
        if (!L.hideParticles) particles(f, VelmorParticle::Layer::Inner, bodyStops, p);
        {
            const std::string m = AV::mix(f.col[0], light ? "#ffffff" : "#9fb0e8", light ? 0.45 : 0.4);
            const Ink rim{.colour = colour(m),
                          .y0 = map(0, f.box.y0 + 0.55 * h).y(),
                          .y1 = map(0, f.box.y1).y(),
                          .from = 0,
                          .to = 0.7f};
            blurred(p, bodyRect.adjusted(-2 * S, -2 * S, 2 * S, 2 * S), 0.7 * S, light ? 0.45 : 0.55, rim,
                    [&](QPainter& q, const QBrush& ink) {
                        // The layer's rows above its clip are cleared and never drawn back.
                        bandAround(flat, 3.2 * S, kit.shape, q.clipBoundingRect().top());
                        q.fillPath(kit.shape, ink);
                    });
        }
        {
            const QPointF hc = map(f.hc.x + 3 * f.n.x, f.hc.y + 3 * f.n.y);
            const double rx = 13 * f.sc * S, ry = 8 * f.sc * S;
            const double R = std::max(rx, ry);
            blurred(p, QRectF(hc.x() - R, hc.y() - R, 2 * R, 2 * R), 4 * S, 0.09 * f.shO * L.shineK,
                    {QColor(Qt::white)}, [&](QPainter& q, const QBrush& ink) {
                        q.translate(hc);
                        q.rotate(f.rotd);
                        q.setPen(Qt::NoPen);
                        q.setBrush(ink);
                        q.drawEllipse(QRectF(-rx, -ry, 2 * rx, 2 * ry));
                    });
        }
        if (morph) {
            Saved saved(p);
            morph->inside(p);
        }
    }

    // Outline.
    if (!light && !body.isEmpty()) {
        Kept kept(p);
        const double k = L.rim ? L.rim->k : 1;
        QColor line;
        double width;
        if (notch) {
            p.setOpacity(p.opacity() * std::clamp(0.55 * k, 0.0, 1.0));
            line = L.rim ? colour(L.rim->hex) : (f.tinted ? colour(f.tint) : colour("#8fa3e0"));
            width = 1.4;
        } else {
            p.setOpacity(p.opacity() * std::clamp(0.3 * k, 0.0, 1.0));
            line = colour(L.rim ? L.rim->hex : "#7086c8");
            width = 0.9;
        }
        bandAround(flat, width * S, kit.shape);
        p.fillPath(kit.shape, solid(line));
    }

    // Small highlight and sparkle.
    {
        const QPointF hc = map(f.hc.x, f.hc.y);
        const double rx = 5.6 * std::sqrt(f.sc) * S, ry = 3.1 * std::sqrt(f.sc) * S;
        blurred(p, QRectF(hc.x() - rx, hc.y() - rx, 2 * rx, 2 * rx), 0.35 * S, 0.36 * f.shO * L.shineK,
                {QColor(Qt::white)}, [&](QPainter& q, const QBrush& ink) {
                    q.translate(hc);
                    q.rotate(f.rotd);
                    q.setPen(Qt::NoPen);
                    q.setBrush(ink);
                    q.drawEllipse(QRectF(-rx, -ry, 2 * rx, 2 * ry));
                });
        if (m_size >= 60) {
            Kept kept(p);
            p.setOpacity(p.opacity() * std::clamp(0.4 * f.shO * L.shineK, 0.0, 1.0));
            p.setPen(Qt::NoPen);
            p.setBrush(solid(Qt::white));
            const QPointF sp =
                map(f.hc.x + 8.5 * f.sc * f.n.y + 1.5 * f.n.x, f.hc.y - 8.5 * f.sc * f.n.x + 1.5 * f.n.y);
            p.drawEllipse(sp, 1.5 * S, 1.5 * S);
        }
    }

    // The morph's front, the face, the morph's face and top.
    if (morph) {
        Saved saved(p);
        morph->front(p);
    }
    if (!L.hideFace) face(f, p);
    if (morph) {
        {
            Saved saved(p);
            morph->face(p);
        }
        Saved saved(p);
        morph->top(p);
    }

    // Front dots and particles.
    dots(true);
    if (!L.hideParticles) particles(f, VelmorParticle::Layer::Front, bodyStops, p);
}

void VelmorDropRenderer::particles(const VelmorFrame& f, VelmorParticle::Layer layer,
                                   const QGradientStops& bodyStops, QPainter& p) const {
    const double S = s();
    for (const VelmorFrame::Shape& sh : f.particles) {
        if (sh.layer != layer) continue;
        const double opacity = std::clamp(sh.opacity, 0.0, 1.0);
        switch (sh.kind) {
            case VelmorParticle::Kind::Mote: {
                const QRectF r = ellipseRect(map(sh.x, sh.y), sh.r * S, sh.r * S);
                blurred(p, r, 0.35 * S, opacity, {colour("#d6e8ff")}, [&](QPainter& q, const QBrush& ink) {
                    q.setPen(Qt::NoPen);
                    q.setBrush(ink);
                    q.drawEllipse(r);
                });
                break;
            }
            case VelmorParticle::Kind::Z: {
                const double r = sh.r;
                const double cr = std::cos(sh.rot), sr = std::sin(sh.rot);
                auto at = [&](double u, double v) {
                    return map(sh.x + u * cr - v * sr, sh.y + u * sr + v * cr);
                };
                QPainterPath& z = VelmorPaintKit::local().shape;
                z.clear();
                z.moveTo(at(-r, -r));
                z.quadTo(at(0, -1.1 * r), at(r, -r));
                z.lineTo(at(-r, r));
                z.quadTo(at(0, 1.1 * r), at(r, r));
                const QRectF bounds = z.boundingRect().adjusted(-r * S, -r * S, r * S, r * S);
                blurred(p, bounds, 0.35 * S, opacity,
                        {colour(m_theme == VelmorTheme::Light ? "#4d5a88" : "#c9d2ee")},
                        [&](QPainter& q, const QBrush& ink) {
                            q.strokePath(z, VelmorPaintKit::local().pen(ink, 0.42 * r * S, Qt::RoundCap,
                                                                        Qt::RoundJoin, 10));
                        });
                break;
            }
            case VelmorParticle::Kind::Drop:
            case VelmorParticle::Kind::Splat: {
                QPainterPath& shape = VelmorPaintKit::local().shape;
                if (sh.kind == VelmorParticle::Kind::Drop) {
                    movingDrop({sh.x, sh.y}, sh.r, {sh.vx, sh.vy}, 140, 1.3, 2.3, S, m_overflow, shape);
                } else {
                    shape.clear();
                    shape.addEllipse(ellipseRect(map(sh.x, sh.y), sh.w * S, sh.h * S));
                }
                const QRectF b = shape.boundingRect();
                QRadialGradient g(QPointF(b.x() + 0.36 * b.width(), b.y() + 0.3 * b.height()),
                                  std::max(0.85 * std::max(b.width(), b.height()), 1e-6));
                g.setStops(bodyStops);
                Kept kept(p);
                p.setOpacity(p.opacity() * opacity);
                p.fillPath(shape, g);
                break;
            }
        }
    }
}

void VelmorDropRenderer::face(const VelmorFrame& f, QPainter& p) const {
    const double S = s();
    const auto& c = f.B.c;
    Kept kept(p);
    p.setOpacity(p.opacity() * std::clamp(c[Ch::faceA], 0.0, 1.0));
    if (c[Ch::tilt] != 0) {
        const QPointF a = map(f.fp.x, f.fp.y);
        p.translate(a);
        p.rotate(c[Ch::tilt] * 180 / kPi);
        p.translate(-a);
    }
    const QColor ink = colour("#eef1fb");
    auto M = [&](double x, double y) { return map(x, y); };
    QPainterPath& path = VelmorPaintKit::local().shape;
    // A stroke along curves of the given width, its points relative to (x, y), all in the
    // character's units. A stroke a pixel wide or less Qt draws as a hairline of its own, so that
    // one is left to it.
    const QTransform& toDevice = p.deviceTransform();
    const double scale =
        std::sqrt(std::max(toDevice.m11() * toDevice.m11() + toDevice.m12() * toDevice.m12(),
                           toDevice.m21() * toDevice.m21() + toDevice.m22() * toDevice.m22()));
    auto stroke = [&](double x, double y, std::initializer_list<QPointF> curve, double width,
                      bool closed = false) {
        std::array<QPointF, 5> pts;
        std::size_t n = 0;
        for (QPointF q : curve) pts[n++] = q * S;
        if (width * S * scale <= 1) {
            path.clear();
            path.moveTo(M(x, y) + pts[0]);
            for (std::size_t i = 1; i + 1 < n; i += 2) path.quadTo(M(x, y) + pts[i], M(x, y) + pts[i + 1]);
            if (closed) path.closeSubpath();
            p.strokePath(path, penOf(ink, width * S, true));
            return;
        }
        Kept kept(p);
        p.translate(M(x, y));
        p.fillPath(strokeOutline(std::span(pts.data(), n), closed, width * S, scale), solid(ink));
    };
    auto quad = [&](double x0, double y0, double cx, double cy, double x1, double y1) -> QPainterPath& {
        path.clear();
        path.moveTo(M(x0, y0));
        path.quadTo(M(cx, cy), M(x1, y1));
        return path;
    };

    const double ey = f.fy - 2;
    for (int side : {-1, 1}) {
        const double cx = f.fx + side * f.ex;
        switch (f.eyes) {
            case VelmorEyes::Open: {
                const double rx = std::pow(c[Ch::sx], 0.25) * c[Ch::eyeR];
                const double ry = c[Ch::eyeR] * f.bl * std::pow(c[Ch::sy], 0.35);
                p.setPen(Qt::NoPen);
                p.setBrush(solid(ink));
                p.drawEllipse(ellipseRect(M(cx, ey), rx * S, std::max(ry, 0.0) * S));
                break;
            }
            case VelmorEyes::Happy:
                stroke(cx, ey, {{-3.6, 1.2}, {0, -3.4}, {3.6, 1.2}}, 2.2);
                break;
            case VelmorEyes::Closed:
                stroke(cx, ey, {{-3.6, -0.5}, {0, 2.6}, {3.6, -0.5}}, 2.2);
                break;
            case VelmorEyes::Half: {
                QPainterPath& half = path;
                half.clear();
                for (int i = 0; i <= 24; ++i) {
                    const double al = kPi - i * kPi / 24;
                    const QPointF q = M(cx + 4 * std::cos(al), ey + 0.4 + 4 * std::sin(al));
                    if (i == 0)
                        half.moveTo(q);
                    else
                        half.lineTo(q);
                }
                half.closeSubpath();
                p.fillPath(half, solid(ink));
                break;
            }
            case VelmorEyes::Angry: {
                QPainterPath& angry = path;
                angry.clear();
                angry.moveTo(M(cx + 4 * side, ey - 1.8));
                angry.lineTo(M(cx - 4 * side, ey + 0.6));
                angry.cubicTo(M(cx - 4 * side, ey + 5), M(cx + 4 * side, ey + 5), M(cx + 4 * side, ey - 1.8));
                angry.closeSubpath();
                p.fillPath(angry, solid(ink));
                break;
            }
        }
    }

    const double mx = f.fx, my = f.fy + 6.5;
    switch (f.mouth) {
        case VelmorMouth::Smile:
            stroke(mx, my, {{-2.6, 0}, {0, 2.2}, {2.6, 0}}, 1.9);
            break;
        case VelmorMouth::Flat:
            stroke(mx, my, {{-2, 0.4}, {0, 1.2}, {2, 0.4}}, 1.9);
            break;
        case VelmorMouth::Tiny:
            stroke(mx, my, {{-1.5, 0}, {0, 1}, {1.5, 0}}, 1.9);
            break;
        case VelmorMouth::Closed:
            stroke(mx, my, {{-2.2, 0.6}, {0, 1.2}, {2.2, 0.6}}, 1.9);
            break;
        case VelmorMouth::Purse:
            stroke(mx, my, {{-0.9, 0.5}, {0.6, 1.3}, {1.9, 0.1}}, 1.9);
            break;
        case VelmorMouth::Frown:
            stroke(mx, my, {{-2.4, 1.6}, {0, -0.4}, {2.4, 1.6}}, 1.9);
            break;
        case VelmorMouth::Big: {
            QPainterPath& big = quad(mx - 4, my - 0.6, mx, my + 5.5, mx + 4, my - 0.6);
            big.quadTo(M(mx, my + 0.6), M(mx - 4, my - 0.6));
            big.closeSubpath();
            p.fillPath(big, solid(ink));
            stroke(mx, my, {{-4, -0.6}, {0, 5.5}, {4, -0.6}, {0, 0.6}, {-4, -0.6}}, 1.9, true);
            break;
        }
        case VelmorMouth::Yawn: {
            const double ry = std::max(c[Ch::mouthO], 0.7);
            const double rx = std::max(2.6 - 0.15 * ry, 1.4);
            QPainterPath& yawn = path;
            yawn.clear();
            yawn.addEllipse(ellipseRect(M(mx, my + 0.4 * ry), rx * S, ry * S));
            p.fillPath(yawn, solid(colour("#0a0d19")));
            p.strokePath(yawn, penOf(ink, 1.2 * S, false));
            break;
        }
        case VelmorMouth::None:
            break;
    }
}

}  // namespace velmor
