#pragma once
// The encoder's matrix product, the whole of its cost: y = x W^T + b over the weights as the
// weight file lays them out ([out][in], EncoderFile.h). Chooses its instruction set at load time.

#include <cstddef>

namespace velmor::embed {

// y[t][o] = x[t] . W[o] + b[o] for every row t of x ([rows][in]); y is [rows][out].
void linear(const float* x, size_t rows, size_t in, const float* w, const float* b, size_t out, float* y);
// The same for the outputs o in [from, to) alone, y's rows being `stride` floats apart: each of
// several threads takes its own slice of W, so the weights stream from memory once between them.
void linearPart(const float* x, size_t rows, size_t in, const float* w, const float* b, size_t from,
                size_t to, size_t stride, float* y);

}  // namespace velmor::embed
