#pragma once
// Puts back what a layer without a clip may change on a painter: opacity, composition, transform,
// hints, brush and pen. Unlike QPainter::save(), it takes nothing from the heap; a layer that sets a
// clip keeps using save() and restore().

#include <QBrush>
#include <QPainter>
#include <QPen>
#include <QTransform>

namespace velmor {

class VelmorPainterKept {
public:
    explicit VelmorPainterKept(QPainter& p)
        : m_p(p),
          m_opacity(p.opacity()),
          m_mode(p.compositionMode()),
          m_hints(p.renderHints()),
          m_transform(p.worldTransform()),
          m_brush(p.brush()),
          m_pen(p.pen()) {}
    ~VelmorPainterKept() {
        m_p.setPen(m_pen);
        m_p.setBrush(m_brush);
        // Under a clip, Qt replays the clip on every transform change.
        if (m_p.worldTransform() != m_transform) m_p.setWorldTransform(m_transform);
        // Only the hints that moved: turning antialiasing off and on again under a clip costs as
        // much as a layer's painting.
        const QPainter::RenderHints now = m_p.renderHints();
        if (now != m_hints) {
            if (const QPainter::RenderHints off = now & ~m_hints) m_p.setRenderHints(off, false);
            if (const QPainter::RenderHints on = m_hints & ~now) m_p.setRenderHints(on, true);
        }
        m_p.setCompositionMode(m_mode);
        m_p.setOpacity(m_opacity);
    }
    VelmorPainterKept(const VelmorPainterKept&) = delete;
    VelmorPainterKept& operator=(const VelmorPainterKept&) = delete;

private:
    QPainter& m_p;
    double m_opacity;
    QPainter::CompositionMode m_mode;
    QPainter::RenderHints m_hints;
    QTransform m_transform;
    QBrush m_brush;
    QPen m_pen;
};

}  // namespace velmor
