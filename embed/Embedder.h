#pragma once
// Texts to unit vectors of DIM floats with the model of the model folder, and the 388-byte form a
// vector is stored in. One embedder per process; it is used from one thread.

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "embed/Constants.h"
#include "embed/EncoderModel.h"
#include "embed/Tokenizer.h"

namespace velmor::embed {

using Vector = std::vector<float>;
using Blob = std::array<unsigned char, BLOB_BYTES>;
using Codes = std::array<int8_t, DIM>;

// The model file inside the model folder.
constexpr const char* kModelFile = "e5-small.weights";

class Embedder {
public:
    // Loads the model, then the tokenizer; stops the program with "cannot load <model file>" or the
    // tokenizer's message.
    static std::unique_ptr<Embedder> load(const std::string& dir);

    // One vector per text, in input order; length 1 unless the model answered all zeros. Texts run
    // shortest first, each at the smallest shape that holds it. A failed prediction stops the
    // program ("the model did not answer").
    std::vector<Vector> embed(const std::vector<std::string>& texts) const;

    // The shape a token list of `count` ids runs at.
    static int shapeFor(size_t count);

    const Tokenizer& tokenizer() const { return m_tok; }

private:
    Embedder(std::unique_ptr<EncoderModel> model, Tokenizer tok)
        : m_model(std::move(model)), m_tok(std::move(tok)) {}

    std::unique_ptr<EncoderModel> m_model;
    Tokenizer m_tok;
    int m_maxSeq = MAX_TOKENS;
};

// Scale (float32, little-endian) then DIM codes in -127..127, rounded half away from zero.
Blob pack(const float* vector);
inline Blob pack(const Vector& v) {
    return pack(v.data());
}
// The codes of pack without the scale: what the graph holds.
Codes bytes(const float* vector);
inline Codes bytes(const Vector& v) {
    return bytes(v.data());
}

}  // namespace velmor::embed
