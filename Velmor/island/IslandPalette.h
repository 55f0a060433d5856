#pragma once
// The island's names for colours of the one application palette (`VelmorInk`): its own, the board
// cards' and the shared ones. Every value lives in VelmorInk.

#include <QColor>

#include "Velmor/ui/VelmorInk.h"

namespace velmor::IslandPalette {

// The island.
inline QColor text() {
    return VelmorInk::title();
}
inline QColor dim() {
    return VelmorInk::dim();
}
inline QColor hoveredTab() {
    return VelmorInk::hoveredTab();
}
inline QColor lock() {
    return VelmorInk::lock();
}
inline QColor activityDot() {
    return VelmorInk::working();
}
inline QColor white(double alpha) {
    return VelmorInk::withAlpha(Qt::white, alpha);
}

// The board cards.
inline QColor cardText() {
    return VelmorInk::title();
}
inline QColor cardSoft() {
    return VelmorInk::cardSoft();
}
inline QColor cardDim() {
    return VelmorInk::cardDim();
}
inline QColor cardAmber() {
    return VelmorInk::amber();
}
inline QColor cardRed() {
    return VelmorInk::red();
}
inline QColor cardGreen() {
    return VelmorInk::green();
}

// The application palette.
inline QColor inkHover() {
    return VelmorInk::hover();
}
inline QColor inkTitle() {
    return VelmorInk::title();
}
inline QColor inkSoft() {
    return VelmorInk::soft();
}
inline QColor inkFaint() {
    return VelmorInk::faint();
}
inline QColor inkAmber() {
    return VelmorInk::amber();
}
inline QColor inkGreen() {
    return VelmorInk::green();
}
inline QColor inkRed() {
    return VelmorInk::red();
}
inline QColor inkChosen() {
    return VelmorInk::chosen();
}
inline QColor inkOnChosen() {
    return VelmorInk::onChosen();
}

}  // namespace velmor::IslandPalette
