#include "embed/Linear.h"

namespace velmor::embed {
namespace {

inline float dot(const float* a, const float* b, size_t n) {
    float t = 0;
    for (size_t i = 0; i < n; ++i) t += a[i] * b[i];
    return t;
}

}  // namespace

// Wider vector units where the processor has them, chosen once at load time by the dynamic linker.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define VELMOR_WIDE_LOOPS __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define VELMOR_WIDE_LOOPS
#endif

// out[t][o] = x[t] . W[o] + b[o] for every row t of x ([rows][in]); W is [out][in]. Eight rows of
// x share each pass over a row of W, so the weights stream from memory an eighth as often.
VELMOR_WIDE_LOOPS void linear(const float* x, size_t rows, size_t in, const float* w, const float* b,
                              size_t out, float* y) {
    constexpr size_t kRows = 8;
    size_t t = 0;
    for (; t + kRows <= rows; t += kRows) {
        const float* xs = x + t * in;
        for (size_t o = 0; o < out; ++o) {
            const float* wo = w + o * in;
            float r[kRows] = {};
            for (size_t i = 0; i < in; ++i) {
                const float wv = wo[i];
                for (size_t k = 0; k < kRows; ++k) r[k] += wv * xs[k * in + i];
            }
            for (size_t k = 0; k < kRows; ++k) y[(t + k) * out + o] = r[k] + b[o];
        }
    }
    for (; t < rows; ++t)
        for (size_t o = 0; o < out; ++o) y[t * out + o] = dot(x + t * in, w + o * in, in) + b[o];
}

}  // namespace velmor::embed
