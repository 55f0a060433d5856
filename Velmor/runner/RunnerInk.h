#pragma once
// The palette colours the runner's views draw with. They are the shared palette's values; the
// views take them from here so this folder builds on its own, and the shell's palette can stand
// in one place later.

#include <QColor>

namespace velmor::runnerink {

inline QColor text() { return QColor(0xE6, 0xE0, 0xD5); }
inline QColor soft() { return QColor(0xAA, 0xA4, 0x9A); }
inline QColor faint() { return QColor(0x85, 0x7F, 0x75); }
inline QColor chosen() { return QColor(0xF4, 0xEF, 0xE6); }
inline QColor amber() { return QColor(0xF5, 0xB8, 0x3D); }
inline QColor green() { return QColor(0x7B, 0xD8, 0x8F); }
inline QColor red() { return QColor(0xF2, 0x8B, 0x82); }
inline QColor rule() { return QColor(255, 255, 255, int(0.07 * 255)); }

inline QString css(const QColor& c) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

}  // namespace velmor::runnerink
