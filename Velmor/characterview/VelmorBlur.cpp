#include "Velmor/characterview/VelmorBlur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmor::VelmorBlur {

namespace {

// Box widths whose three passes come closest to a Gaussian of sigma.
std::array<int, 3> boxes(double sigma) {
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int wl = static_cast<int>(std::floor(ideal));
    if (wl % 2 == 0) --wl;
    const int wu = wl + 2;
    const double mIdeal = (12 * sigma * sigma - 3.0 * wl * wl - 12.0 * wl - 9) / (-4.0 * wl - 4);
    const int m = static_cast<int>(std::lround(mIdeal));
    return {0 < m ? wl : wu, 1 < m ? wl : wu, 2 < m ? wl : wu};
}

// One box pass over `count` pixels at `data` with `stride` (in pixels) between them, radius r,
// through the scratch `tmp`. Outside the run counts as zero.
void boxLine(std::uint32_t* data, int count, int stride, int r, std::vector<std::uint32_t>& tmp) {
    if (r <= 0) return;
    tmp.resize(static_cast<std::size_t>(count));
    std::uint32_t* line = tmp.data();
    for (int i = 0; i < count; ++i) line[i] = data[i * stride];
    const int w = 2 * r + 1;
    const std::uint32_t inv = static_cast<std::uint32_t>((1u << 16) / static_cast<unsigned>(w));
    std::uint32_t sa = 0, sr = 0, sg = 0, sb = 0;
    auto add = [&](std::uint32_t p) {
        sa += p >> 24;
        sr += (p >> 16) & 0xff;
        sg += (p >> 8) & 0xff;
        sb += p & 0xff;
    };
    auto sub = [&](std::uint32_t p) {
        sa -= p >> 24;
        sr -= (p >> 16) & 0xff;
        sg -= (p >> 8) & 0xff;
        sb -= p & 0xff;
    };
    for (int i = 0; i < std::min(r, count); ++i) add(line[i]);
    for (int i = 0; i < count; ++i) {
        const int in = i + r;
        const int out = i - r - 1;
        if (in < count) add(line[in]);
        if (out >= 0) sub(line[out]);
        const std::uint32_t a = (sa * inv + 0x8000) >> 16;
        const std::uint32_t rr = (sr * inv + 0x8000) >> 16;
        const std::uint32_t g = (sg * inv + 0x8000) >> 16;
        const std::uint32_t b = (sb * inv + 0x8000) >> 16;
        data[i * stride] =
            (std::min(a, 255u) << 24) | (std::min(rr, a) << 16) | (std::min(g, a) << 8) | std::min(b, a);
    }
}

// The outputs the blur's inner loop works out at a time.
constexpr std::size_t kLanes = 16;

// out[x] = the sum over j of k[j] * in[j * step + x], for n outputs, n a multiple of kLanes: the
// blur's inner loop, along a row (step 1, `in` holding n + taps - 1) or down rows (step = the row
// length). Sixteen outputs at a time stay in registers across the taps, so the compiler spreads them
// over vector lanes and each tap costs one load and one multiply-add.
void convolve(float* __restrict out, const float* __restrict in, std::size_t step, const float* k,
              std::size_t taps, std::size_t n) {
    for (std::size_t x = 0; x < n; x += kLanes) {
        float acc[kLanes] = {};
        for (std::size_t j = 0; j < taps; ++j) {
            const float wt = k[j];
            const float* at = in + j * step + x;
            for (std::size_t l = 0; l < kLanes; ++l) acc[l] += wt * at[l];
        }
        for (std::size_t l = 0; l < kLanes; ++l) out[x + l] = acc[l];
    }
}

// A small Gaussian kernel (weights in 1/65536, here as floats) across and then down a w x h block.
// The channels are taken apart first, so that each tap is one multiply-add along a whole row, which
// the compiler spreads over vector lanes. Every sum is a multiple of 1/65536 below 256, which a float
// holds exactly, so the sums, roundings and limits are those of whole numbers one pixel at a time;
// outside the block counts as zero. Rows are worked in whole runs of lanes: the few outputs past the
// block's width are worked too (from zeros, or the next row's values) and never used.
void kernelBlock(std::uint32_t* base, int w, int h, int stride, const std::vector<float>& kernel,
                 std::vector<float>& row, std::vector<float>& mid, std::vector<float>& acc) {
    const std::size_t taps = kernel.size();
    const float* k = kernel.data();
    const std::size_t r = taps / 2;
    const std::size_t W = static_cast<std::size_t>(w);
    const std::size_t H = static_cast<std::size_t>(h);
    const std::size_t lanesW = (W + kLanes - 1) / kLanes * kLanes;
    const std::size_t pw = lanesW + 2 * r;
    const std::size_t plane = W * (H + 2 * r);
    row.assign(4 * pw, 0.0f);
    // The pass down reads up to a run of lanes past the last plane's end.
    mid.resize(4 * plane + kLanes);
    acc.resize(4 * lanesW);
    float* rows = row.data();
    float* mids = mid.data();
    const float* a0 = acc.data();
    const float* a1 = a0 + lanesW;
    const float* a2 = a1 + lanesW;
    const float* a3 = a2 + lanesW;
    // Rows of zeros above and below, for the pass down.
    for (std::size_t c = 0; c < 4; ++c) {
        std::fill_n(mids + c * plane, W * r, 0.0f);
        std::fill_n(mids + c * plane + W * (H + r), W * r, 0.0f);
    }
    auto round = [](float v) { return static_cast<std::uint32_t>(v + 0.5f); };
    for (std::size_t y = 0; y < H; ++y) {
        const std::uint32_t* src = base + y * stride;
        for (std::size_t x = 0; x < W; ++x) {
            const std::uint32_t p = src[x];
            rows[0 * pw + r + x] = float(p >> 24);
            rows[1 * pw + r + x] = float((p >> 16) & 0xff);
            rows[2 * pw + r + x] = float((p >> 8) & 0xff);
            rows[3 * pw + r + x] = float(p & 0xff);
        }
        for (std::size_t c = 0; c < 4; ++c)
            convolve(acc.data() + c * lanesW, rows + c * pw, 1, k, taps, lanesW);
        float* line = mids + W * (y + r);
        for (std::size_t x = 0; x < W; ++x) {
            const std::uint32_t a = std::min(round(a0[x]), 255u);
            line[x] = float(a);
            line[plane + x] = float(std::min(round(a1[x]), a));
            line[2 * plane + x] = float(std::min(round(a2[x]), a));
            line[3 * plane + x] = float(std::min(round(a3[x]), a));
        }
    }
    for (std::size_t y = 0; y < H; ++y) {
        for (std::size_t c = 0; c < 4; ++c)
            convolve(acc.data() + c * lanesW, mids + c * plane + W * y, W, k, taps, lanesW);
        std::uint32_t* dst = base + y * stride;
        for (std::size_t x = 0; x < W; ++x) {
            const std::uint32_t a = std::min(round(a0[x]), 255u);
            dst[x] = (a << 24) | (std::min(round(a1[x]), a) << 16) | (std::min(round(a2[x]), a) << 8) |
                     std::min(round(a3[x]), a);
        }
    }
}

// One box pass down every column of a w x h block at once, row by row, so memory is read in order:
// column sums of the four channels move down the block.
void boxColumns(std::uint32_t* base, int w, int h, int stride, int r, std::vector<std::uint32_t>& src,
                std::vector<std::uint32_t>& sums) {
    if (r <= 0) return;
    src.resize(static_cast<std::size_t>(w) * h);
    for (int y = 0; y < h; ++y) std::copy(base + y * stride, base + y * stride + w, src.begin() + y * w);
    sums.assign(static_cast<std::size_t>(4) * w, 0);
    auto add = [&](int y, int sign) {
        const std::uint32_t* row = src.data() + static_cast<std::size_t>(y) * w;
        for (int x = 0; x < w; ++x) {
            const std::uint32_t p = row[x];
            std::uint32_t* s4 = sums.data() + 4 * x;
            if (sign > 0) {
                s4[0] += p >> 24;
                s4[1] += (p >> 16) & 0xff;
                s4[2] += (p >> 8) & 0xff;
                s4[3] += p & 0xff;
            } else {
                s4[0] -= p >> 24;
                s4[1] -= (p >> 16) & 0xff;
                s4[2] -= (p >> 8) & 0xff;
                s4[3] -= p & 0xff;
            }
        }
    };
    const std::uint32_t inv = static_cast<std::uint32_t>((1u << 16) / static_cast<unsigned>(2 * r + 1));
    for (int y = 0; y < std::min(r, h); ++y) add(y, 1);
    for (int y = 0; y < h; ++y) {
        if (y + r < h) add(y + r, 1);
        if (y - r - 1 >= 0) add(y - r - 1, -1);
        std::uint32_t* out = base + y * stride;
        for (int x = 0; x < w; ++x) {
            const std::uint32_t* s4 = sums.data() + 4 * x;
            const std::uint32_t a = std::min((s4[0] * inv + 0x8000) >> 16, 255u);
            out[x] = (a << 24) | (std::min((s4[1] * inv + 0x8000) >> 16, a) << 16) |
                     (std::min((s4[2] * inv + 0x8000) >> 16, a) << 8) |
                     std::min((s4[3] * inv + 0x8000) >> 16, a);
        }
    }
}

// The smallest part of `rect` holding every pixel that is not fully transparent; empty when none is.
QRect inkWithin(const QImage& image, QRect rect) {
    const int stride = static_cast<int>(image.bytesPerLine() / 4);
    const auto* base = reinterpret_cast<const std::uint32_t*>(image.constBits());
    const int x0 = rect.left(), x1 = rect.right() + 1;
    auto rowEmpty = [&](int y) {
        const std::uint32_t* row = base + static_cast<std::ptrdiff_t>(y) * stride;
        std::uint32_t any = 0;
        for (int x = x0; x < x1; ++x) any |= row[x];
        return any == 0;
    };
    int top = rect.top(), bottom = rect.bottom();
    while (top <= bottom && rowEmpty(top)) ++top;
    if (top > bottom) return {};
    while (rowEmpty(bottom)) --bottom;
    int left = x1, right = x0 - 1;
    for (int y = top; y <= bottom; ++y) {
        const std::uint32_t* row = base + static_cast<std::ptrdiff_t>(y) * stride;
        for (int x = x0; x < left; ++x) {
            if (row[x]) {
                left = x;
                break;
            }
        }
        for (int x = x1 - 1; x > right; --x) {
            if (row[x]) {
                right = x;
                break;
            }
        }
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// The blur over every pixel of `rect`, outside which counts as transparent.
void blurAll(QImage& image, QRect rect, double sigma) {
    thread_local std::vector<std::uint32_t> tmp, block, sums;
    const int stride = static_cast<int>(image.bytesPerLine() / 4);
    auto* base = reinterpret_cast<std::uint32_t*>(image.bits()) + rect.top() * stride + rect.left();
    // Boxes are too coarse for a small sigma; a short true kernel costs as little there.
    if (sigma < 2) {
        thread_local std::vector<float> k, row, mid, acc;
        const int r = static_cast<int>(std::ceil(3 * sigma));
        k.resize(static_cast<std::size_t>(2 * r + 1));
        double sum = 0;
        for (int i = -r; i <= r; ++i) sum += std::exp(-i * i / (2 * sigma * sigma));
        for (int i = -r; i <= r; ++i) {
            const long weight = std::lround(65536 * std::exp(-i * i / (2 * sigma * sigma)) / sum);
            k[static_cast<std::size_t>(i + r)] = static_cast<float>(weight) / 65536.0f;
        }
        kernelBlock(base, rect.width(), rect.height(), stride, k, row, mid, acc);
        return;
    }
    const auto sizes = boxes(sigma);
    for (int w : sizes) {
        for (int y = 0; y < rect.height(); ++y) boxLine(base + y * stride, rect.width(), 1, (w - 1) / 2, tmp);
    }
    for (int w : sizes) boxColumns(base, rect.width(), rect.height(), stride, (w - 1) / 2, block, sums);
}

// How far, in pixels, the blur carries a pixel's colour: the kernel's half width, or the three
// boxes' radii together.
int reach(double sigma) {
    if (sigma < 2) return static_cast<int>(std::ceil(3 * sigma));
    int r = 0;
    for (int w : boxes(sigma)) r += (w - 1) / 2;
    return r;
}

}  // namespace

void gaussian(QImage& image, QRect rect, double sigma) {
    if (!(sigma >= 0.5) || image.format() != QImage::Format_ARGB32_Premultiplied) return;
    rect = rect.intersected(image.rect());
    if (rect.isEmpty()) return;
    // A layer is mostly clear around what was painted in it. Farther than the blur's reach from the
    // ink every sum is of zeros, so only the ink's neighbourhood is worked on: the same sums, the
    // same pixels, and a blur of nothing costs one look.
    const int r = reach(sigma);
    const QRect part = inkWithin(image, rect).adjusted(-r, -r, r, r).intersected(rect);
    if (part.isEmpty()) return;
    blurAll(image, part, sigma);
}

void wholeGaussian(QImage& image, QRect rect, double sigma) {
    if (!(sigma >= 0.5) || image.format() != QImage::Format_ARGB32_Premultiplied) return;
    rect = rect.intersected(image.rect());
    if (rect.isEmpty()) return;
    blurAll(image, rect, sigma);
}

void naiveGaussian(QImage& image, QRect rect, double sigma) {
    if (!(sigma >= 0.5) || image.format() != QImage::Format_ARGB32_Premultiplied) return;
    rect = rect.intersected(image.rect());
    if (rect.isEmpty()) return;
    const int r = static_cast<int>(std::ceil(3 * sigma));
    std::vector<double> kernel;
    double sum = 0;
    for (int dy = -r; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
            kernel.push_back(std::exp(-(dx * dx + dy * dy) / (2 * sigma * sigma)));
            sum += kernel.back();
        }
    }
    const QImage src = image.copy();
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            double acc[4] = {0, 0, 0, 0};
            std::size_t k = 0;
            for (int dy = -r; dy <= r; ++dy) {
                for (int dx = -r; dx <= r; ++dx, ++k) {
                    const int sx = x + dx, sy = y + dy;
                    if (!rect.contains(sx, sy)) continue;
                    const QRgb p = reinterpret_cast<const QRgb*>(src.constScanLine(sy))[sx];
                    acc[0] += kernel[k] * qAlpha(p);
                    acc[1] += kernel[k] * qRed(p);
                    acc[2] += kernel[k] * qGreen(p);
                    acc[3] += kernel[k] * qBlue(p);
                }
            }
            auto c = [&](int i) { return static_cast<int>(std::lround(acc[i] / sum)); };
            reinterpret_cast<QRgb*>(image.scanLine(y))[x] = qRgba(c(1), c(2), c(3), c(0));
        }
    }
}

}  // namespace velmor::VelmorBlur
