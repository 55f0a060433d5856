#pragma once
// Writes a weight file of any shape filled from a seeded random sequence, so that tests and the
// benchmark run the real loading and encoder code without the published weights. The same shape
// and seed always give the same file.

#include <cstdint>
#include <string>

#include "embed/EncoderFile.h"

namespace velmor::embed {

// Weights uniform in ±scale, LayerNorm gains near 1 and biases near 0. Answers false when the file
// cannot be written.
bool writeSeededModel(const std::string& path, const EncoderShape& shape, uint64_t seed, float scale = 0.08f);

}  // namespace velmor::embed
