/*
 * Turns a grid of samples into closed outlines. Preparation wipes the marks of the last run and
 * sizes the arrays, the samples are then written to m_v, and tracing links crossings cell by cell
 * before walking the links into loops. Each sample owns two edge ids, twice its index for the edge
 * to its right and one more for the edge below it, so two cells that share an edge meet at the
 * same id and the same point. Preparation has to come first, because tracing expects clean marks.
 */
#include "Velmor/character/March.h"

#include <algorithm>
#include <cmath>

namespace velmor {

namespace {
constexpr std::size_t kLoopRoom = 1024;
}  // namespace

bool March::prepare(double x0, double x1, double y0, double y1, double step) {
    // Just the ids listed by the last run are reset, so the cost follows the length of the
    // outlines and not the grid. This comes before the argument check, so a refused run leaves
    // clean marks too.
    for (std::int64_t id : m_haveList) m_have[id] = false;
    for (std::int64_t id : m_keys) {
        m_keyed[id] = false;
        m_seen[id] = false;
        m_a0[id] = -1;
        m_a1[id] = -1;
    }
    m_haveList.clear();
    m_keys.clear();
    m_nx = m_ny = 0;
    // Written as a negation so that a step that is not a number is refused as well.
    if (!(step > 0) || !std::isfinite(step) || !std::isfinite(x0) || !std::isfinite(x1) ||
        !std::isfinite(y0) || !std::isfinite(y1) || x1 < x0 || y1 < y0) {
        return false;
    }
    // The two extra columns carry the grid to x1 or past it: a width of 10 with step 4 gives
    // floor(2.5) + 2 = 4 columns, at 0, 4, 8 and 12.
    const double cols = std::floor((x1 - x0) / step) + 2;
    const double rows = std::floor((y1 - y0) / step) + 2;
    // The edge ids must fit the 32-bit neighbour slots.
    if (cols * rows > double(1 << 30)) return false;
    m_nx = std::size_t(cols);
    m_ny = std::size_t(rows);
    const std::size_t samples = m_nx * m_ny;
    // Stale samples do no harm, as the run overwrites the whole nx by ny part before tracing.
    if (m_v.size() < samples) m_v.assign(samples, 0);
    if (m_have.size() < 2 * samples) {
        m_px.assign(2 * samples, 0);
        m_py.assign(2 * samples, 0);
        m_have.assign(2 * samples, false);
        m_keyed.assign(2 * samples, false);
        m_seen.assign(2 * samples, false);
        m_a0.assign(2 * samples, -1);
        m_a1.assign(2 * samples, -1);
    }
    return true;
}

void March::crossing(std::int64_t e, std::size_t c, std::size_t k, double x0, double y0, double step) {
    // The neighbouring cell has already placed this crossing; listing it twice would be wasted
    // work.
    if (m_have[e]) return;
    const std::size_t nx = m_nx;
    const double tl = m_v[k * nx + c];
    const double tr = m_v[k * nx + c + 1];
    const double bl = m_v[(k + 1) * nx + c];
    const double br = m_v[(k + 1) * nx + c + 1];
    const std::int64_t top = 2 * std::int64_t(k * nx + c);
    const std::int64_t left = top + 1;
    const std::int64_t bottom = 2 * std::int64_t((k + 1) * nx + c);
    double x = 0, y = 0;
    if (e == top) {
        // Linear interpolation to the zero: tl = -1 and tr = 3 give -1 / -4 = 0.25 of a step. The
        // divisor is not zero, since an edge is used here only when one end is negative and the
        // other is not.
        x = x0 + (double(c) + tl / (tl - tr)) * step;
        y = y0 + double(k) * step;
    } else if (e == bottom) {
        x = x0 + (double(c) + bl / (bl - br)) * step;
        y = y0 + double(k + 1) * step;
    } else if (e == left) {
        x = x0 + double(c) * step;
        y = y0 + (double(k) + tl / (tl - bl)) * step;
    } else {
        x = x0 + double(c + 1) * step;
        y = y0 + (double(k) + tr / (tr - br)) * step;
    }
    m_px[e] = x;
    m_py[e] = y;
    m_have[e] = true;
    m_haveList.push_back(e);
}

void March::add(std::int64_t e, std::int64_t n) {
    if (!m_keyed[e]) {
        m_keyed[e] = true;
        m_keys.push_back(e);
    }
    // Two slots are enough: an edge borders at most two cells, and each cell joins it to one other
    // edge. An edge on the rim of the grid has one cell, so its second slot stays -1.
    if (m_a0[e] < 0) {
        m_a0[e] = std::int32_t(n);
    } else {
        m_a1[e] = std::int32_t(n);
    }
}

void March::segment(std::int64_t e, std::int64_t f, std::size_t c, std::size_t k, double x0, double y0,
                    double step) {
    crossing(e, c, k, x0, y0, step);
    crossing(f, c, k, x0, y0, step);
    // Linked both ways because segments carry no direction; the walk can then enter from either
    // side.
    add(e, f);
    add(f, e);
}

void March::trace(double x0, double y0, double step, std::vector<Loop>& out) {
    const std::size_t nx = m_nx;
    const std::size_t ny = m_ny;
    for (std::size_t k = 0; k + 1 < ny; ++k) {
        for (std::size_t c = 0; c + 1 < nx; ++c) {
            const double tl = m_v[k * nx + c];
            const double tr = m_v[k * nx + c + 1];
            const double br = m_v[(k + 1) * nx + c + 1];
            const double bl = m_v[(k + 1) * nx + c];
            // Not-a-number is outside, as is zero.
            const int code = (tl < 0 ? 8 : 0) | (tr < 0 ? 4 : 0) | (br < 0 ? 2 : 0) | (bl < 0 ? 1 : 0);
            if (code == 0 || code == 15) continue;
            const std::int64_t top = 2 * std::int64_t(k * nx + c);
            const std::int64_t left = top + 1;
            const std::int64_t bottom = 2 * std::int64_t((k + 1) * nx + c);
            const std::int64_t right = 2 * std::int64_t(k * nx + c + 1) + 1;
            auto seg = [&](std::int64_t e, std::int64_t f) { segment(e, f, c, k, x0, y0, step); };
            // With two opposite corners inside, the mean of the four decides whether they connect.
            // For tl = br = -3 and tr = bl = 1 the mean is -1, so they join and the segments cut
            // off the two outside corners.
            const bool centreIn = (tl + tr + br + bl) * 0.25 < 0;
            switch (code) {
                case 8:
                    seg(left, top);
                    break;
                case 4:
                    seg(top, right);
                    break;
                case 2:
                    seg(bottom, right);
                    break;
                case 1:
                    seg(left, bottom);
                    break;
                case 12:
                    seg(left, right);
                    break;
                case 3:
                    seg(left, right);
                    break;
                case 9:
                    seg(top, bottom);
                    break;
                case 6:
                    seg(top, bottom);
                    break;
                case 14:
                    seg(left, bottom);
                    break;
                case 13:
                    seg(bottom, right);
                    break;
                case 11:
                    seg(top, right);
                    break;
                case 7:
                    seg(left, top);
                    break;
                case 10:  // top-left and bottom-right
                    if (centreIn) {
                        seg(top, right);
                        seg(left, bottom);
                    } else {
                        seg(top, left);
                        seg(bottom, right);
                    }
                    break;
                case 5:  // top-right and bottom-left
                    if (centreIn) {
                        seg(top, left);
                        seg(bottom, right);
                    } else {
                        seg(top, right);
                        seg(left, bottom);
                    }
                    break;
                default:
                    break;
            }
        }
    }

    std::size_t used = 0;
    // Crossings are tried in the order the cells found them, so equal input gives the same loops
    // and starting points.
    for (std::int64_t s : m_keys) {
        if (m_seen[s]) continue;
        if (out.size() <= used) {
            if (m_spare.empty()) {
                // Room for a drop-sized outline at once, so a warm run meeting a longer one than
                // before seldom grows it.
                out.emplace_back().pts.reserve(kLoopRoom);
            } else {
                out.push_back(std::move(m_spare.back()));
                m_spare.pop_back();
            }
        }
        Loop& loop = out[used];
        loop.pts.clear();
        std::int64_t prev = -1;
        std::int64_t cur = s;
        for (;;) {
            m_seen[cur] = true;
            loop.pts.push_back({m_px[cur], m_py[cur]});
            // Leaves by the neighbour the walk did not come from. At the start prev is -1, so the
            // first slot is taken.
            const std::int64_t next = m_a0[cur] != prev ? m_a0[cur] : m_a1[cur];
            // A negative neighbour means the contour ran off the grid. Contours come back whole
            // when the field is not negative along the rim.
            if (next < 0 || next == s) break;
            // The neighbour belongs to an earlier walk, which happens with pieces of a contour cut
            // by the rim.
            if (m_seen[next]) break;
            prev = cur;
            cur = next;
        }
        // Too short to be a loop, since even one inside sample is ringed by four crossings. The
        // slot is not counted, so the next walk reuses it.
        if (loop.pts.size() < 4) continue;
        double sum = 0;
        const std::size_t n = loop.pts.size();
        for (std::size_t i = 0; i < n; ++i) {
            const VelmorPoint& a = loop.pts[i];
            const VelmorPoint& b = loop.pts[(i + 1) % n];
            sum += a.x * b.y - a.y * b.x;
        }
        // The sum is twice the signed area, so flipping the negative ones gives all loops one
        // direction, clockwise when y grows downwards.
        if (sum < 0) std::reverse(loop.pts.begin(), loop.pts.end());
        loop.area = std::abs(sum) * 0.5;
        // A contour longer than the limit is walked whole and then thinned evenly along its length,
        // so it keeps its shape instead of losing its tail to small left-over walks.
        if (n > kMaxWalk) {
            // Works in place because the source index is never below i. With 50000 points, slots
            // 1, 2 and 3 take points 2, 5 and 7.
            for (std::size_t i = 0; i < kMaxWalk; ++i) loop.pts[i] = loop.pts[i * n / kMaxWalk];
            loop.pts.resize(kMaxWalk);
        }
        ++used;
    }
    // Loops not needed this run wait in m_spare with their storage for a run that traces more.
    while (out.size() > used) {
        m_spare.push_back(std::move(out.back()));
        out.pop_back();
    }
    // Largest first, equal areas in walk order: an insertion sort, which for a few loops needs no
    // scratch buffer (a stable sort takes one from the heap on every run).
    for (std::size_t i = 1; i < out.size(); ++i) {
        for (std::size_t j = i; j > 0 && out[j - 1].area < out[j].area; --j) std::swap(out[j - 1], out[j]);
    }
}

}  // namespace velmor
