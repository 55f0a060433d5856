#pragma once
// Paints one morph frame for the drop renderer: each showing form's skin revealed through its soft
// circular mask, its back, inside and front primitives, the gloss, the morph face and the steam
// vapour, in canvas units mapped to the view by size/100 after the overflow margin. Each operation
// leaves the caller's painter as it found it. Main thread.

#include <cstdint>
#include <deque>
#include <optional>

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include "Velmor/character/MData.h"
#include "Velmor/characterview/VelmorMorphDrawing.h"

namespace velmor {

// Offscreen layers the size of the painter's device, kept from frame to frame: a frame takes a
// few at once (a masked group holding a faded one), and a size change replaces an idle one. Whoever
// draws frames owns one (the drops share their environment's) and paints one frame at a time on it.
class VelmorMorphLayers {
public:
    VelmorMorphLayers() = default;
    VelmorMorphLayers(const VelmorMorphLayers&) = delete;
    VelmorMorphLayers& operator=(const VelmorMorphLayers&) = delete;

    QImage& take(QSize size, double dpr);
    // The layer's painter, begun once and kept active: each use starts from a fresh painter's state.
    QPainter& painter(const QImage& image);
    void give(const QImage& image);
    // How many layers are kept.
    std::size_t kept() const { return m_slots.size(); }

private:
    struct Slot {
        QImage image;
        QPainter painter;
        QPainter::RenderHints hints;
        bool busy = false;
    };
    std::deque<Slot> m_slots;
};

class VelmorMorphPicture final : public VelmorMorphDrawing {
public:
    VelmorMorphPicture(const MData& data, VelmorMorphLook look, double size, double overflow,
                       VelmorMorphLayers& layers);

    VelmorMorphLook look() const override { return m_look; }
    void back(QPainter& p) override;
    void skin(QPainter& p) override;
    void inside(QPainter& p) override;
    void front(QPainter& p) override;
    void face(QPainter& p) override;
    void top(QPainter& p) override;

    QPainterPath path(const std::vector<MCmd>& cmds) const;
    void pathInto(const std::vector<MCmd>& cmds, QPainterPath& out) const;

private:
    QPointF map(double x, double y) const { return {(x + m_overflow) * m_k, (y + m_overflow) * m_k}; }
    const QPainterPath& body() const;
    void fill(QPainter& p, const QPainterPath& path, const MPrim::Paint& paint) const;
    void draw(QPainter& p, const MPrim& prim, const QPainterPath& body) const;
    void drawList(QPainter& p, const std::vector<MPrim>& list, const QPainterPath& body) const;
    template <class Content>
    void group(QPainter& p, double opacity, Content&& content) const;
    template <class Content>
    void masked(QPainter& p, const MMask& mask, double opacity, Content&& content) const;
    void sides(QPainter& p, bool front);

    const MData& m_data;
    VelmorMorphLook m_look;
    double m_k;
    double m_overflow;
    VelmorMorphLayers& m_layers;
    // This picture's number, for its outline in the paint kit.
    std::uint64_t m_id;
};

}  // namespace velmor
