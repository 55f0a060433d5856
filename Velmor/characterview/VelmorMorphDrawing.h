#pragma once
// How the renderer sees a shape-morph picture: its look adjustments and six layers drawn at fixed
// points between the renderer's own. Each layer gets the painter with its state saved around the
// call, so state changes do not reach the renderer.

#include <QPainter>

#include "Velmor/character/VelmorMorphLook.h"

namespace velmor {

class VelmorMorphDrawing {
public:
    virtual ~VelmorMorphDrawing() = default;
    virtual VelmorMorphLook look() const = 0;
    virtual void back(QPainter& p) = 0;
    virtual void skin(QPainter& p) = 0;
    virtual void inside(QPainter& p) = 0;
    virtual void front(QPainter& p) = 0;
    virtual void face(QPainter& p) = 0;
    virtual void top(QPainter& p) = 0;
};

}  // namespace velmor
