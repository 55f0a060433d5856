#pragma once
// Converts mono samples from one rate to another (a microphone's 44.1 or 48 kHz to the recogniser's
// 16 kHz) with a windowed-sinc filter that first takes away what the lower rate cannot hold, so
// nothing folds back into speech as noise. Keeps the tail of each block for the next one.
// One thread at a time.

#include <vector>

namespace velmor {

class Resampler {
public:
    Resampler(int inRate, int outRate);

    int inRate() const { return m_inRate; }
    // Appends to `out` every output sample that the input so far fixes.
    void push(const float* in, int count, std::vector<float>& out);

private:
    float tap(int phase, int k) const { return m_table[static_cast<std::size_t>(phase) * m_taps + k]; }

    int m_inRate, m_outRate;
    double m_step;  // input samples per output sample
    int m_half;     // taps on each side of the centre
    int m_taps;     // 2 * m_half
    static constexpr int kPhases = 256;
    std::vector<float> m_table;  // (kPhases + 1) rows of m_taps
    std::vector<float> m_in;     // input not yet passed, with m_half samples of history first
    double m_pos;                // the next output's place in m_in
};

}  // namespace velmor
