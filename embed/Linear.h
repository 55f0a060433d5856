#pragma once
// The encoder's matrix product, the whole of its cost: y = x W^T + b over the weights as the
// weight file lays them out ([out][in], EncoderFile.h). One thread; chooses its instruction set
// at load time.

#include <cstddef>

namespace velmor::embed {

// y[t][o] = x[t] . W[o] + b[o] for every row t of x ([rows][in]); y is [rows][out].
void linear(const float* x, size_t rows, size_t in, const float* w, const float* b, size_t out, float* y);

}  // namespace velmor::embed
