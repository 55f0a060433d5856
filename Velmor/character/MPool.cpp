/*
 * Recycles vectors from frame to frame: a request hands out the list returned last, emptied, or a
 * new one with room reserved, and giving a list back stores it for a later request. Nested records
 * are unwound from the inside, since clearing an outer list first would destroy the storage of the
 * lists within it. Each thread has its own pool, so there is no locking.
 */
#include "Velmor/character/MPool.h"

#include <algorithm>
#include <utility>
#include <variant>

namespace velmor::morph {

namespace {

// A first list holds this much, so that lists change hands freely without growing.
constexpr std::size_t kCmds = 64;
constexpr std::size_t kPrims = 16;
constexpr std::size_t kPoints = 128;

template <class T>
std::vector<T> take(std::vector<std::vector<T>>& kept, std::size_t first) {
    if (kept.empty()) {
        std::vector<T> out;
        out.reserve(first);
        return out;
    }
    // The storage is moved out first, so popping destroys just a hollow element.
    std::vector<T> out = std::move(kept.back());
    kept.pop_back();
    out.clear();
    return out;
}

template <class T>
void keep(std::vector<std::vector<T>>& kept, std::vector<T>&& list, std::size_t most) {
    // A list without storage would use up a slot for nothing. When refused, the argument is not
    // moved from, so it still holds its elements.
    if (list.capacity() == 0 || kept.size() >= most) return;
    kept.push_back(std::move(list));
}

}  // namespace

MPool& MPool::local() {
    thread_local MPool pool;
    return pool;
}

MPool::MPool() {
    m_cmds.reserve(kKept);
    m_prims.reserve(kKept);
    m_points.reserve(kKept);
    m_pieces.reserve(kKept);
    m_circles.reserve(kKept);
}

std::vector<MCmd> MPool::cmds() {
    return take(m_cmds, kCmds);
}

std::vector<MPrim> MPool::prims() {
    return take(m_prims, kPrims);
}

std::vector<VelmorPoint> MPool::points(std::size_t n) {
    std::vector<VelmorPoint> out = take(m_points, std::max(n, kPoints));
    // The size passed to take counts for a new list alone; a recycled one with less room than n
    // grows here.
    out.resize(n);
    return out;
}

std::vector<std::vector<VelmorPoint>> MPool::pieces() {
    return take(m_pieces, 4);
}

std::vector<std::array<double, 3>> MPool::circles() {
    return take(m_circles, 8);
}

Shape MPool::shape() {
    Shape s;
    s.pts = points(0);
    return s;
}

void MPool::give(std::vector<std::vector<VelmorPoint>>&& pieces) {
    for (auto& piece : pieces) give(std::move(piece));
    pieces.clear();
    keep(m_pieces, std::move(pieces), kKept);
}

void MPool::give(Shape& shape) {
    give(std::move(shape.pts));
    // Needed because a full pool leaves the points in place.
    shape.pts.clear();
    if (shape.inner) give(std::move(*shape.inner));
    if (shape.core) give(std::move(*shape.core));
    shape.inner.reset();
    shape.core.reset();
    give(std::move(shape.extra));
    shape.extra.clear();
    shape.C.clear();
    keep(m_circles, std::move(shape.C), kKept);
    shape.C.clear();
}

void MPool::give(std::vector<MCmd>&& cmds) {
    keep(m_cmds, std::move(cmds), kKept);
}

void MPool::give(MPrim& prim) {
    // Ellipse and Body geometry own no list, so there is nothing to collect.
    if (auto* cmds = std::get_if<std::vector<MCmd>>(&prim.geo)) give(std::move(*cmds));
}

void MPool::give(std::vector<MPrim>&& prims) {
    for (MPrim& p : prims) give(p);
    prims.clear();
    keep(m_prims, std::move(prims), kKept);
}

void MPool::give(std::vector<VelmorPoint>&& points) {
    keep(m_points, std::move(points), kKept);
}

void MPool::give(MData& data) {
    for (MLayerOut& layer : data.layers) {
        give(std::move(layer.det));
        give(std::move(layer.front));
        give(std::move(layer.back));
    }
    data.layers.clear();
    for (MPrim& p : data.skinX) give(p);
    data.skinX.clear();
    if (data.hl) give(*data.hl);
    data.hl.reset();
    for (auto& piece : data.pieces) give(std::move(piece));
    data.pieces.clear();
    give(std::move(data.face));
    data.face.clear();
    data.points.clear();
}

}  // namespace velmor::morph
