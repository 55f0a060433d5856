#include "embed/Linear.h"

#include <utility>

namespace velmor::embed {
namespace {

// Wider vector units where the processor has them, chosen once at load time by the dynamic linker.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELMOR_WIDE_LOOPS __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELMOR_WIDE_LOOPS
#endif

// Rows of x in blocks of R share each pass over a row of W, so the weights stream from memory once
// per block; a last short block is done by the same loop at its own size, not a row at a time.
template <size_t R>
__attribute__((always_inline)) inline void block(const float* xs, size_t in, const float* w, const float* b,
                                                 size_t from, size_t to, size_t stride, float* y) {
    for (size_t o = from; o < to; ++o) {
        const float* wo = w + o * in;
        float r[R] = {};
        for (size_t i = 0; i < in; ++i) {
            const float wv = wo[i];
            for (size_t k = 0; k < R; ++k) r[k] += wv * xs[k * in + i];
        }
        for (size_t k = 0; k < R; ++k) y[k * stride + o] = r[k] + b[o];
    }
}

template <size_t... R>
__attribute__((always_inline)) inline void shortBlock(size_t rows, const float* xs, size_t in, const float* w,
                                                      const float* b, size_t from, size_t to, size_t stride,
                                                      float* y, std::index_sequence<R...>) {
    ((rows == R + 1 ? block<R + 1>(xs, in, w, b, from, to, stride, y) : void()), ...);
}

}  // namespace

VELMOR_WIDE_LOOPS void linearPart(const float* x, size_t rows, size_t in, const float* w, const float* b,
                                  size_t from, size_t to, size_t stride, float* y) {
    constexpr size_t kRows = 8;
    size_t t = 0;
    for (; t + kRows <= rows; t += kRows)
        block<kRows>(x + t * in, in, w, b, from, to, stride, y + t * stride);
    if (t < rows)
        shortBlock(rows - t, x + t * in, in, w, b, from, to, stride, y + t * stride,
                   std::make_index_sequence<kRows - 1>());
}

void linear(const float* x, size_t rows, size_t in, const float* w, const float* b, size_t out, float* y) {
    linearPart(x, rows, in, w, b, 0, out, out, y);
}

}  // namespace velmor::embed
