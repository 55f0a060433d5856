#pragma once
// Marching squares at level zero: samples a field (negative inside) on a square grid, joins the
// crossings of the zero level into loops, orients them alike and returns them largest first.
//
// Storage grows to the largest grid seen and is reused; a run undoes only what the previous run
// touched, and loops a run does not return are kept for the next, so a warm run allocates nothing.
// One instance serves one caller at a time; the field must not call back into it.

#include <cstdint>
#include <vector>

#include "Velmor/character/VelmorPoint.h"

namespace velmor {

struct Loop {
    std::vector<VelmorPoint> pts;  // walk order, first point not repeated; at least four
    double area = 0;
};

class March {
public:
    // The most points a loop comes back with: a longer contour is thinned evenly to this many.
    static constexpr std::size_t kMaxWalk = 20000;

    // field(x, y) is called exactly once per sample, rows by increasing y, x increasing within.
    template <typename Field>
    std::vector<Loop> run(Field&& field, double x0, double x1, double y0, double y1, double step) {
        std::vector<Loop> out;
        runInto(field, x0, x1, y0, y1, step, out);
        return out;
    }

    // The same into `out`, reusing the storage of its loops.
    template <typename Field>
    void runInto(Field&& field, double x0, double x1, double y0, double y1, double step,
                 std::vector<Loop>& out) {
        if (!prepare(x0, x1, y0, y1, step)) {
            out.clear();
            return;
        }
        for (std::size_t j = 0; j < m_ny; ++j) {
            for (std::size_t i = 0; i < m_nx; ++i) {
                m_v[j * m_nx + i] = field(x0 + double(i) * step, y0 + double(j) * step);
            }
        }
        trace(x0, y0, step, out);
    }

private:
    bool prepare(double x0, double x1, double y0, double y1, double step);
    void trace(double x0, double y0, double step, std::vector<Loop>& out);
    void segment(std::int64_t e, std::int64_t f, std::size_t c, std::size_t k, double x0, double y0,
                 double step);
    void crossing(std::int64_t e, std::size_t c, std::size_t k, double x0, double y0, double step);
    void add(std::int64_t e, std::int64_t n);

    std::size_t m_nx = 0;
    std::size_t m_ny = 0;
    std::vector<double> m_v;
    std::vector<double> m_px;
    std::vector<double> m_py;
    std::vector<bool> m_have;
    std::vector<bool> m_keyed;
    std::vector<bool> m_seen;
    std::vector<std::int32_t> m_a0;
    std::vector<std::int32_t> m_a1;
    std::vector<std::int64_t> m_haveList;
    std::vector<std::int64_t> m_keys;
    std::vector<Loop> m_spare;
};

}  // namespace velmor
