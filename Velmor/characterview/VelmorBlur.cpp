#include "Velmor/characterview/VelmorBlur.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

namespace velmor::VelmorBlur {

namespace {

// The blur's loops in a copy for processors with AVX2, whose vector lanes are twice as wide, beside
// the plain one; the loader picks one. Every sum they work out is exact, so both give the same pixels.
#define VELMOR_BLUR_CLONES __attribute__((target_clones("avx2", "default")))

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

// The outputs the blur's inner loop works out at a time.
constexpr std::size_t kLanes = 16;

// out[x] = the sum over j of k[j] * in[j * step + x], for n outputs, n a multiple of kLanes: the
// blur's inner loop, along a row (step 1, `in` holding n + taps - 1) or down rows (step = the row
// length). Sixteen outputs at a time stay in registers across the taps, so the compiler spreads them
// over vector lanes and each tap costs one load and one multiply-add.
VELMOR_BLUR_CLONES void convolve(float* __restrict out, const float* __restrict in, std::size_t step,
                                 const float* k, std::size_t taps, std::size_t n) {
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
VELMOR_BLUR_CLONES void kernelBlock(std::uint32_t* base, int w, int h, int stride,
                                    const std::vector<float>& kernel, std::vector<float>& row,
                                    std::vector<float>& mid, std::vector<float>& acc) {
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

// The channel values one step of a box pass works out at a time: rows of the block are padded to a
// whole number of them, so the compiler spreads each step over vector lanes.
constexpr std::size_t kBytes = 16;

// One row of a box pass: the running sums take in `add` and let go of `sub`, and `out` gets each sum
// scaled by inv / 2^16, rounded. len is a multiple of kBytes.
void boxStep(const std::uint8_t* __restrict add, const std::uint8_t* __restrict sub, float* __restrict s,
             std::uint8_t* __restrict out, std::size_t len, float inv) {
    for (std::size_t x = 0; x < len; x += kBytes) {
        for (std::size_t l = 0; l < kBytes; ++l) {
            const float v = s[x + l] + (static_cast<float>(add[x + l]) - static_cast<float>(sub[x + l]));
            s[x + l] = v;
            out[x + l] =
                static_cast<std::uint8_t>(static_cast<int>((v * inv + 32768.0f) * (1.0f / 65536.0f)));
        }
    }
}

// One box pass of radius r down `rows` rows of `len` channel values (len a multiple of kBytes),
// from `in` to `out`, both with rows `len` apart; rows outside count as zero. Each column keeps a
// running sum, so the whole row moves down at once. A sum of whole numbers below 2^24 and its
// scaling are exact in a float, so the result is the integer (sum * inv + 2^15) >> 16 of each value.
VELMOR_BLUR_CLONES void boxDown(const std::uint8_t* in, std::uint8_t* out, std::size_t len, int rows, int r,
                                std::vector<float>& sums, const std::vector<std::uint8_t>& zeros) {
    sums.assign(len, 0.0f);
    float* s = sums.data();
    const float inv = static_cast<float>((1u << 16) / static_cast<unsigned>(2 * r + 1));
    for (int y = 0; y < std::min(r, rows); ++y) {
        const std::uint8_t* row = in + static_cast<std::size_t>(y) * len;
        for (std::size_t x = 0; x < len; ++x) s[x] += static_cast<float>(row[x]);
    }
    for (int y = 0; y < rows; ++y) {
        const std::uint8_t* add = y + r < rows ? in + static_cast<std::size_t>(y + r) * len : zeros.data();
        const std::uint8_t* sub =
            y - r - 1 >= 0 ? in + static_cast<std::size_t>(y - r - 1) * len : zeros.data();
        boxStep(add, sub, s, out + static_cast<std::size_t>(y) * len, len, inv);
    }
}

// Turns a w x h block of pixels (`stride` pixels between rows) into h-pixel rows, one per column,
// `len` pixels apart, the padding past each row zero. Colour is held to alpha on the way, so every
// pass keeps it there: a box of premultiplied pixels stays premultiplied, no value passes 255.
VELMOR_BLUR_CLONES void transposeIn(const std::uint32_t* base, int w, int h, int stride, std::uint32_t* out,
                                    std::size_t len) {
    for (int x = 0; x < w; ++x) {
        std::uint32_t* row = out + static_cast<std::size_t>(x) * len;
        for (int y = 0; y < h; ++y) {
            const std::uint32_t p = base[static_cast<std::ptrdiff_t>(y) * stride + x];
            const std::uint32_t a = p >> 24;
            row[y] = (a << 24) | (std::min((p >> 16) & 0xff, a) << 16) | (std::min((p >> 8) & 0xff, a) << 8) |
                     std::min(p & 0xff, a);
        }
        std::fill(row + h, row + len, 0u);
    }
}

// The blur by boxes over a w x h block: three passes across, then three down, each rounding to whole
// values. The passes across run down the block turned on its side; a pass works on the pixels'
// bytes, each channel apart.
VELMOR_BLUR_CLONES void boxBlock(std::uint32_t* base, int w, int h, int stride,
                                 const std::array<int, 3>& sizes) {
    thread_local std::vector<std::uint32_t> one, two;
    thread_local std::vector<std::uint8_t> zeros;
    thread_local std::vector<float> sums;
    constexpr std::size_t kPixels = kBytes / 4;
    auto padded = [](int pixels) {
        return (static_cast<std::size_t>(pixels) + kPixels - 1) / kPixels * kPixels;
    };
    const std::size_t across = padded(h), down = padded(w);
    const std::size_t size =
        std::max(across * static_cast<std::size_t>(w), down * static_cast<std::size_t>(h));
    if (one.size() < size) {
        one.resize(size);
        two.resize(size);
    }
    zeros.assign(4 * std::max(across, down), 0);
    auto* bytesOne = reinterpret_cast<std::uint8_t*>(one.data());
    auto* bytesTwo = reinterpret_cast<std::uint8_t*>(two.data());
    transposeIn(base, w, h, stride, one.data(), across);
    boxDown(bytesOne, bytesTwo, 4 * across, w, (sizes[0] - 1) / 2, sums, zeros);
    boxDown(bytesTwo, bytesOne, 4 * across, w, (sizes[1] - 1) / 2, sums, zeros);
    boxDown(bytesOne, bytesTwo, 4 * across, w, (sizes[2] - 1) / 2, sums, zeros);
    // Back upright: rows of the block again.
    for (int y = 0; y < h; ++y) {
        std::uint32_t* row = one.data() + static_cast<std::size_t>(y) * down;
        for (int x = 0; x < w; ++x)
            row[x] = two[static_cast<std::size_t>(x) * across + static_cast<std::size_t>(y)];
        std::fill(row + w, row + down, 0u);
    }
    boxDown(bytesOne, bytesTwo, 4 * down, h, (sizes[0] - 1) / 2, sums, zeros);
    boxDown(bytesTwo, bytesOne, 4 * down, h, (sizes[1] - 1) / 2, sums, zeros);
    boxDown(bytesOne, bytesTwo, 4 * down, h, (sizes[2] - 1) / 2, sums, zeros);
    for (int y = 0; y < h; ++y) {
        std::copy_n(two.data() + static_cast<std::size_t>(y) * down, w,
                    base + static_cast<std::ptrdiff_t>(y) * stride);
    }
}

// The tint's factor for each of h rows starting at image row `top`.
void tintRows(const Tint& tint, int top, int h, std::vector<float>& factor) {
    factor.resize(static_cast<std::size_t>(h));
    const double span = tint.y1 - tint.y0;
    for (int y = 0; y < h; ++y) {
        const double at = top + y + 0.5;
        double t = span > 0 ? (at - tint.y0) / span : (at < tint.y0 ? 0 : 1);
        t = std::clamp(t, 0.0, 1.0);
        factor[static_cast<std::size_t>(y)] = static_cast<float>(tint.f0 + (tint.f1 - tint.f0) * t);
    }
}

// One row of `alpha` values (0-255) laid out as the tint's colour at that alpha times `f`. Whole
// numbers go through signed conversions, which vector lanes have.
VELMOR_BLUR_CLONES void tintRow(std::uint32_t* __restrict dst, const float* __restrict alpha, std::size_t w,
                                QRgb colour, float f) {
    const float k = f / 255.0f;
    const float ca = float(qAlpha(colour)) * k, cr = float(qRed(colour)) * k, cg = float(qGreen(colour)) * k,
                cb = float(qBlue(colour)) * k;
    for (std::size_t x = 0; x < w; ++x) {
        const float a = alpha[x];
        const auto A = static_cast<std::uint32_t>(static_cast<std::int32_t>(a * ca + 0.5f));
        const auto R = static_cast<std::uint32_t>(static_cast<std::int32_t>(a * cr + 0.5f));
        const auto G = static_cast<std::uint32_t>(static_cast<std::int32_t>(a * cg + 0.5f));
        const auto B = static_cast<std::uint32_t>(static_cast<std::int32_t>(a * cb + 0.5f));
        dst[x] = (A << 24) | (R << 16) | (G << 8) | B;
    }
}

// Rounds each of n sums to a whole value, at most 255.
VELMOR_BLUR_CLONES void roundAlpha(float* out, const float* in, std::size_t n) {
    for (std::size_t x = 0; x < n; ++x)
        out[x] = std::min(static_cast<float>(static_cast<std::int32_t>(in[x] + 0.5f)), 255.0f);
}

// The kernel's blur as kernelBlock() works it, on the alpha channel alone, then tinted.
VELMOR_BLUR_CLONES void kernelAlpha(std::uint32_t* base, int w, int h, int stride,
                                    const std::vector<float>& kernel, const std::vector<float>& factor,
                                    QRgb colour, std::vector<float>& row, std::vector<float>& mid,
                                    std::vector<float>& acc) {
    const std::size_t taps = kernel.size();
    const float* k = kernel.data();
    const std::size_t r = taps / 2;
    const std::size_t W = static_cast<std::size_t>(w);
    const std::size_t H = static_cast<std::size_t>(h);
    const std::size_t lanesW = (W + kLanes - 1) / kLanes * kLanes;
    row.assign(lanesW + 2 * r, 0.0f);
    mid.resize(W * (H + 2 * r) + kLanes);
    acc.resize(lanesW);
    std::fill_n(mid.data(), W * r, 0.0f);
    std::fill_n(mid.data() + W * (H + r), W * r + kLanes, 0.0f);
    for (std::size_t y = 0; y < H; ++y) {
        const std::uint32_t* src = base + y * stride;
        for (std::size_t x = 0; x < W; ++x) row[r + x] = float(src[x] >> 24);
        convolve(acc.data(), row.data(), 1, k, taps, lanesW);
        roundAlpha(mid.data() + W * (y + r), acc.data(), W);
    }
    for (std::size_t y = 0; y < H; ++y) {
        convolve(acc.data(), mid.data() + W * y, W, k, taps, lanesW);
        roundAlpha(acc.data(), acc.data(), W);
        tintRow(base + y * stride, acc.data(), W, colour, factor[y]);
    }
}

// The boxes' blur as boxBlock() works it, on the alpha channel alone, then tinted.
VELMOR_BLUR_CLONES void boxAlpha(std::uint32_t* base, int w, int h, int stride,
                                 const std::array<int, 3>& sizes, const std::vector<float>& factor,
                                 QRgb colour) {
    thread_local std::vector<std::uint8_t> one, two, zeros;
    thread_local std::vector<float> sums, line;
    auto padded = [](int n) { return (static_cast<std::size_t>(n) + kBytes - 1) / kBytes * kBytes; };
    const std::size_t across = padded(h), down = padded(w);
    const std::size_t size =
        std::max(across * static_cast<std::size_t>(w), down * static_cast<std::size_t>(h));
    if (one.size() < size) {
        one.resize(size);
        two.resize(size);
    }
    zeros.assign(std::max(across, down), 0);
    // Columns as rows, for the passes across.
    for (int x = 0; x < w; ++x) {
        std::uint8_t* col = one.data() + static_cast<std::size_t>(x) * across;
        for (int y = 0; y < h; ++y)
            col[y] = static_cast<std::uint8_t>(base[static_cast<std::ptrdiff_t>(y) * stride + x] >> 24);
        std::fill(col + h, col + across, std::uint8_t(0));
    }
    boxDown(one.data(), two.data(), across, w, (sizes[0] - 1) / 2, sums, zeros);
    boxDown(two.data(), one.data(), across, w, (sizes[1] - 1) / 2, sums, zeros);
    boxDown(one.data(), two.data(), across, w, (sizes[2] - 1) / 2, sums, zeros);
    for (int y = 0; y < h; ++y) {
        std::uint8_t* r = one.data() + static_cast<std::size_t>(y) * down;
        for (int x = 0; x < w; ++x)
            r[x] = two[static_cast<std::size_t>(x) * across + static_cast<std::size_t>(y)];
        std::fill(r + w, r + down, std::uint8_t(0));
    }
    boxDown(one.data(), two.data(), down, h, (sizes[0] - 1) / 2, sums, zeros);
    boxDown(two.data(), one.data(), down, h, (sizes[1] - 1) / 2, sums, zeros);
    boxDown(one.data(), two.data(), down, h, (sizes[2] - 1) / 2, sums, zeros);
    line.resize(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* r = two.data() + static_cast<std::size_t>(y) * down;
        for (int x = 0; x < w; ++x) line[static_cast<std::size_t>(x)] = float(r[x]);
        tintRow(base + static_cast<std::ptrdiff_t>(y) * stride, line.data(), static_cast<std::size_t>(w),
                colour, factor[static_cast<std::size_t>(y)]);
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

// The small kernel's weights, in 1/65536.
void kernelOf(double sigma, std::vector<float>& k) {
    const int r = static_cast<int>(std::ceil(3 * sigma));
    k.resize(static_cast<std::size_t>(2 * r + 1));
    double sum = 0;
    for (int i = -r; i <= r; ++i) sum += std::exp(-i * i / (2 * sigma * sigma));
    for (int i = -r; i <= r; ++i) {
        const long weight = std::lround(65536 * std::exp(-i * i / (2 * sigma * sigma)) / sum);
        k[static_cast<std::size_t>(i + r)] = static_cast<float>(weight) / 65536.0f;
    }
}

// The blur over every pixel of `rect`, outside which counts as transparent.
void blurAll(QImage& image, QRect rect, double sigma) {
    const int stride = static_cast<int>(image.bytesPerLine() / 4);
    auto* base = reinterpret_cast<std::uint32_t*>(image.bits()) + rect.top() * stride + rect.left();
    // Boxes are too coarse for a small sigma; a short true kernel costs as little there.
    if (sigma < 2) {
        thread_local std::vector<float> k, row, mid, acc;
        kernelOf(sigma, k);
        kernelBlock(base, rect.width(), rect.height(), stride, k, row, mid, acc);
        return;
    }
    boxBlock(base, rect.width(), rect.height(), stride, boxes(sigma));
}

// The alpha of every pixel of `rect` blurred, and the tint laid on.
void tintAll(QImage& image, QRect rect, double sigma, const Tint& tint) {
    const int stride = static_cast<int>(image.bytesPerLine() / 4);
    auto* base = reinterpret_cast<std::uint32_t*>(image.bits()) + rect.top() * stride + rect.left();
    thread_local std::vector<float> factor;
    tintRows(tint, rect.top(), rect.height(), factor);
    if (sigma < 2) {
        thread_local std::vector<float> k, row, mid, acc;
        kernelOf(sigma, k);
        kernelAlpha(base, rect.width(), rect.height(), stride, k, factor, tint.colour, row, mid, acc);
        return;
    }
    boxAlpha(base, rect.width(), rect.height(), stride, boxes(sigma), factor, tint.colour);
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

QRect tinted(QImage& image, QRect rect, double sigma, const Tint& tint) {
    if (image.format() != QImage::Format_ARGB32_Premultiplied) return {};
    rect = rect.intersected(image.rect());
    if (rect.isEmpty()) return {};
    if (!(sigma >= 0.5)) {
        thread_local std::vector<float> factor, alpha;
        tintRows(tint, rect.top(), rect.height(), factor);
        alpha.resize(static_cast<std::size_t>(rect.width()));
        for (int y = 0; y < rect.height(); ++y) {
            auto* row = reinterpret_cast<std::uint32_t*>(image.scanLine(rect.top() + y)) + rect.left();
            for (int x = 0; x < rect.width(); ++x) alpha[static_cast<std::size_t>(x)] = float(row[x] >> 24);
            tintRow(row, alpha.data(), alpha.size(), tint.colour, factor[static_cast<std::size_t>(y)]);
        }
        return inkWithin(image, rect);
    }
    // Only the ink's neighbourhood, as gaussian() does; past it the alpha is zero and so is the tint.
    const int r = reach(sigma);
    const QRect part = inkWithin(image, rect).adjusted(-r, -r, r, r).intersected(rect);
    if (part.isEmpty()) return {};
    tintAll(image, part, sigma, tint);
    // The blur's far tails and the rows a ramp fades out round to nothing.
    return inkWithin(image, part);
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
