/*
 * Keeps a small stock of brushes, pens and gradient stop lists for each thread and changes them in
 * place instead of allocating new ones while painting. Qt shares their data on copy, so an entry
 * can be changed cheaply only while nobody else holds it. A returned reference is good only until
 * a later call picks the same entry.
 */
#include "Velmor/characterview/VelmorPaintKit.h"

namespace velmor {

namespace {

// The first of `kept` that nothing else holds, or the first when all are held.
template <class T, std::size_t N>
T& unheld(std::array<T, N>& kept) {
    for (T& t : kept) {
        if (t.isDetached()) return t;
    }
    // Changing a held entry makes Qt copy its data first, so the holders keep their values and the
    // cost is one allocation.
    return kept[0];
}

}  // namespace

VelmorPaintKit& VelmorPaintKit::local() {
    thread_local VelmorPaintKit kit;
    return kit;
}

// stops() writes by index, so the lists of two and three need their full length from the start.
VelmorPaintKit::VelmorPaintKit() {
    for (QBrush& b : m_brushes) b = QBrush(Qt::black);
    for (QPen& p : m_pens) p = QPen(Qt::black);
    for (QGradientStops& g : m_twos) g = {{0, Qt::black}, {1, Qt::black}};
    for (QGradientStops& g : m_threes) g = {{0, Qt::black}, {0.5, Qt::black}, {1, Qt::black}};
    for (QGradientStops& g : m_any) g.reserve(8);
}

const QBrush& VelmorPaintKit::solid(const QColor& c) {
    QBrush& b = unheld(m_brushes);
    if (b.color() != c) b.setColor(c);
    return b;
}

const QGradientStops& VelmorPaintKit::stops(const QColor& a, const QColor& b) {
    QGradientStops& s = unheld(m_twos);
    s[0].second = a;
    s[1].second = b;
    return s;
}

const QGradientStops& VelmorPaintKit::stops(const QColor& a, const QColor& b, const QColor& c) {
    QGradientStops& s = unheld(m_threes);
    s[0].second = a;
    s[1].second = b;
    s[2].second = c;
    return s;
}

const QGradientStops& VelmorPaintKit::stops(std::initializer_list<QGradientStop> each) {
    QGradientStops& s = unheld(m_any);
    s.clear();  // keeps its capacity, nothing else holding it
    for (const QGradientStop& stop : each) {
        // Keeps the list sorted, with the later stop winning at an equal position: white at 1
        // followed by clear at 1 leaves clear.
        qsizetype i = 0;
        while (i < s.size() && s[i].first < stop.first) ++i;
        if (i < s.size() && s[i].first == stop.first)
            s[i].second = stop.second;
        else
            s.insert(i, stop);
    }
    return s;
}

QPen& VelmorPaintKit::pen(const QBrush& brush, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join,
                          double miter) {
    QPen& p = unheld(m_pens);
    p.setBrush(brush);
    p.setWidthF(width);
    p.setCapStyle(cap);
    p.setJoinStyle(join);
    p.setMiterLimit(miter);
    return p;
}

QPen& VelmorPaintKit::pen(const QColor& colour, double width, Qt::PenCapStyle cap, Qt::PenJoinStyle join,
                          double miter) {
    // A pen shares its brush's data, so this has to come before solid(), which looks for a brush
    // nobody holds.
    for (QPen& p : m_pens) {
        if (p.isDetached()) p.setBrush(QBrush());  // lets go of a brush it no longer draws with
    }
    return pen(solid(colour), width, cap, join, miter);
}

}  // namespace velmor
