/*
 * Writes an encoder file whose contents are fixed by shape, seed and scale: a header, then raw
 * floats from one running generator. The order of the emit calls sets both the layout and the
 * values, so moving one changes what follows it.
 */
#include "embed/SeededModel.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace velmor::embed {
namespace {

// The SplitMix64 generator: a counter stepped by a constant, then mixed.
class Sequence {
public:
    explicit Sequence(uint64_t seed) : m_state(seed) {}
    float uniform() {  // -1 .. 1
        m_state += 0x9E3779B97F4A7C15ull;
        uint64_t z = m_state;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        z ^= z >> 31;
        // The top 53 bits fit a double exactly, giving 0 up to but not including 1 before
        // stretching; 2^52 maps to 0.
        return float(double(z >> 11) * 0x1.0p-53 * 2.0 - 1.0);
    }

private:
    uint64_t m_state;
};

void putU32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

}  // namespace

bool writeSeededModel(const std::string& path, const EncoderShape& s, uint64_t seed, float scale) {
    FILE* f = std::fopen(path.c_str(), "wbe");
    if (!f) return false;
    unsigned char head[kEncoderHeaderBytes] = {};
    std::memcpy(head, kEncoderMagic, sizeof kEncoderMagic);
    putU32(head + 8, kEncoderVersion);
    putU32(head + 12, s.vocab);
    putU32(head + 16, s.hidden);
    putU32(head + 20, s.layers);
    putU32(head + 24, s.heads);
    putU32(head + 28, s.intermediate);
    putU32(head + 32, s.positions);
    putU32(head + 36, s.types);
    uint32_t eps;
    // Copies the float's bit pattern, not its rounded value.
    std::memcpy(&eps, &s.epsilon, 4);
    putU32(head + 40, eps);
    bool ok = std::fwrite(head, 1, sizeof head, f) == sizeof head;
    Sequence seq(seed);
    std::vector<float> buf;
    auto emit = [&](uint64_t n, float base, float spread) {
        buf.resize(size_t(n));
        for (float& x : buf) x = base + spread * seq.uniform();
        // After a failed write, later calls write nothing.
        ok = ok && std::fwrite(buf.data(), sizeof(float), buf.size(), f) == buf.size();
    };
    const uint64_t h = s.hidden, in = s.intermediate;
    // Widened before adding so the sum cannot wrap at 32 bits.
    emit((uint64_t(s.vocab) + s.positions + s.types) * h, 0, 1.0f);
    emit(h, 1, 0.1f), emit(h, 0, 0.1f);
    for (uint32_t l = 0; l < s.layers; ++l) {
        for (int m = 0; m < 4; ++m) emit(h * h, 0, scale), emit(h, 0, scale);
        emit(h, 1, 0.1f), emit(h, 0, 0.1f);
        emit(in * h, 0, scale), emit(in, 0, scale);
        emit(h * in, 0, scale), emit(h, 0, scale);
        emit(h, 1, 0.1f), emit(h, 0, 0.1f);
    }
    // Closing comes first so it happens even after a failure, and a failed final flush counts.
    return std::fclose(f) == 0 && ok;
}

}  // namespace velmor::embed
