#pragma once
// Paints one morph frame for the drop renderer: each showing form's skin revealed through its soft
// circular mask, its back, inside and front primitives, the gloss, the morph face and the steam
// vapour, in canvas units mapped to the view by size/100 after the overflow margin. Each operation
// leaves the caller's painter as it found it. Main thread.

#include <cstdint>
#include <optional>

#include <QImage>
#include <QPainterPath>

#include "Velmor/character/MData.h"
#include "Velmor/characterview/VelmorMorphDrawing.h"

namespace velmor {

class VelmorMorphPicture final : public VelmorMorphDrawing {
public:
    VelmorMorphPicture(const MData& data, VelmorMorphLook look, double size, double overflow);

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
    // This picture's number, for its outline in the paint kit.
    std::uint64_t m_id;
};

}  // namespace velmor
