#pragma once
// The contrast of a widget's words on what lies behind them, as a screen check reads it off the
// whole drawn window (a face may be translucent): the most common colour is the ground, the colour
// farthest from it the words.

#include <QImage>
#include <QWidget>
#include <algorithm>
#include <map>

#include "Velmor/ui/VelmorAppTheme.h"

namespace velmor::test {

inline double wordsContrast(QWidget* widget) {
    QWidget* window = widget->window();
    const QImage picture = window->grab(QRect(widget->mapTo(window, QPoint()), widget->size())).toImage();
    std::map<QRgb, int> counts;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) ++counts[picture.pixel(x, y)];
    const QRgb ground = std::max_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
                            return a.second < b.second;
                        })->first;
    double best = 1;
    for (const auto& [colour, n] : counts)
        best = std::max(best, VelmorAppTheme::contrast(QColor(ground), QColor(colour)));
    return best;
}

}  // namespace velmor::test
