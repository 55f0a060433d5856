#pragma once
// The encoder's weight file, one layout for the reader (EncoderModel), the seeded writer
// (SeededModel) and tools/convert-embed-model.py. Everything is little-endian.
//
//   offset  size  field
//   0       8     magic "VLMRENC1"
//   8       4     version (1)
//   12      4     vocab        rows of the token table
//   16      4     hidden       width of every hidden state (at least DIM)
//   20      4     layers
//   24      4     heads        hidden must divide by it
//   28      4     intermediate width of the feed-forward layer
//   32      4     positions    rows of the position table (at least the longest shape, 256)
//   36      4     types        rows of the token-type table (at least 1; type 0 is used)
//   40      4     float32 epsilon of every LayerNorm
//   44      20    zero
//   64            float32 tensors, in this order, each row-major as [out][in]:
//     token table [vocab][hidden], position table [positions][hidden], type table [types][hidden],
//     embedding LayerNorm gain [hidden], bias [hidden];
//     then per layer: query W [hidden][hidden], b [hidden]; key W, b; value W, b;
//     attention output W [hidden][hidden], b; attention LayerNorm gain, bias;
//     intermediate W [intermediate][hidden], b [intermediate]; output W [hidden][intermediate],
//     b [hidden]; output LayerNorm gain, bias.
// The file is exactly as long as the header and those tensors; anything else is refused.

#include <cstddef>
#include <cstdint>

namespace velmor::embed {

struct EncoderShape {
    uint32_t vocab = 0;
    uint32_t hidden = 0;
    uint32_t layers = 0;
    uint32_t heads = 0;
    uint32_t intermediate = 0;
    uint32_t positions = 0;
    uint32_t types = 0;
    float epsilon = 1e-12f;
};

constexpr char kEncoderMagic[8] = {'V', 'L', 'M', 'R', 'E', 'N', 'C', '1'};
constexpr uint32_t kEncoderVersion = 1;
constexpr size_t kEncoderHeaderBytes = 64;

// Floats per layer.
inline uint64_t encoderLayerFloats(const EncoderShape& s) {
    uint64_t h = s.hidden, i = s.intermediate;
    return 4 * (h * h + h) + 2 * h + (i * h + i) + (h * i + h) + 2 * h;
}

// Floats of the whole tensor part.
inline uint64_t encoderFloats(const EncoderShape& s) {
    uint64_t h = s.hidden;
    return (uint64_t(s.vocab) + s.positions + s.types) * h + 2 * h +
           uint64_t(s.layers) * encoderLayerFloats(s);
}

}  // namespace velmor::embed
