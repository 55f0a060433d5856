/*
 * Turns texts into vectors and vectors into one-byte codes. Embedder::embed tokenizes each text,
 * pads it to a fixed shape, runs the model and scales the answer to length 1. pack and bytes then
 * quantize such a vector through the same two helpers, so the stored form and the graph's form
 * hold equal codes.
 */
#include "embed/Embedder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

#include "embed/Cli.h"

namespace velmor::embed {

std::unique_ptr<Embedder> Embedder::load(const std::string& dir) {
    const std::string modelPath = dir + "/" + kModelFile;
    auto model = EncoderModel::open(modelPath);
    if (!model) fail("cannot load " + modelPath);
    Tokenizer tok = Tokenizer::load(dir + "/vocab.tsv");
    return std::unique_ptr<Embedder>(new Embedder(std::move(model), std::move(tok)));
}

int Embedder::shapeFor(size_t count) {
    // Relies on SEQ_SHAPES rising: 17 tokens run at 32, and a count above 256 falls through to
    // MAX_TOKENS.
    for (int s : SEQ_SHAPES)
        if (size_t(s) >= count) return s;
    return MAX_TOKENS;
}

std::vector<Vector> Embedder::embed(const std::vector<std::string>& texts) const {
    std::vector<std::vector<int32_t>> ids;
    ids.reserve(texts.size());
    for (const auto& t : texts) ids.push_back(m_tok.encode(t, m_maxSeq));
    std::vector<Vector> answer(texts.size());
    std::vector<size_t> order(texts.size());
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return ids[a].size() < ids[b].size(); });
    // Work follows the sorted order, but each result goes to answer[at], the text's own place in
    // the input.
    for (size_t at : order) {
        const auto& tokens = ids[at];
        const size_t L = size_t(shapeFor(tokens.size()));
        std::vector<int32_t> inputIds(L, Tokenizer::kPad), mask(L, 0);
        for (size_t j = 0; j < tokens.size() && j < L; ++j) {
            inputIds[j] = tokens[j];
            mask[j] = 1;
        }
        auto out = m_model->predict(inputIds, mask);
        if (!out || out->size() < size_t(DIM)) fail("the model did not answer");
        // The model may be wider than DIM. The cut comes before the length is measured, so the
        // kept part is what gets length 1.
        Vector v(out->begin(), out->begin() + DIM);
        float sq = 0;
        for (float a : v) sq += a * a;
        if (sq > 0) {
            const float n = std::sqrt(sq);
            for (float& a : v) a /= n;
        }
        answer[at] = std::move(v);
    }
    return answer;
}

namespace {

float scaleOf(const float* v) {
    float m = 0;
    for (int i = 0; i < DIM; ++i) m = std::max(m, std::fabs(v[i]));
    // The largest magnitude lands on code 127: with a peak of 0.254 the scale is 0.002, and 0.1
    // becomes 50. An all-zero vector gets scale 1, which avoids dividing by zero and gives zero
    // codes.
    return m > 0 ? m / 127.0f : 1.0f;
}

int8_t codeOf(float x, float scale) {
    float q = std::round(x / scale);  // halves away from zero
    if (!(q < 127.0f)) return 127;    // also NaN
    if (q < -127.0f) return -127;
    return static_cast<int8_t>(q);
}

}  // namespace

Blob pack(const float* vector) {
    Blob b{};
    const float scale = scaleOf(vector);
    uint32_t bits;
    std::memcpy(&bits, &scale, 4);
    // Shifting the bits out low byte first fixes the stored order whatever the machine's own byte
    // order.
    for (int i = 0; i < 4; ++i) b[size_t(i)] = static_cast<unsigned char>(bits >> (8 * i));
    for (int i = 0; i < DIM; ++i) b[size_t(4 + i)] = static_cast<unsigned char>(codeOf(vector[i], scale));
    return b;
}

Codes bytes(const float* vector) {
    Codes c{};
    const float scale = scaleOf(vector);
    for (int i = 0; i < DIM; ++i) c[size_t(i)] = codeOf(vector[i], scale);
    return c;
}

}  // namespace velmor::embed
