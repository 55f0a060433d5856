#include "platform/speech/Resampler.h"

#include <algorithm>
#include <cmath>

namespace velmor {

namespace {
constexpr double kPi = 3.14159265358979323846;
// Zero crossings of the sinc on each side: enough for speech, cheap at 16 kHz.
constexpr int kZeroCrossings = 12;
}  // namespace

Resampler::Resampler(int inRate, int outRate)
    : m_inRate(inRate), m_outRate(outRate), m_step(static_cast<double>(inRate) / outRate) {
    // The pass band ends a little below the lower rate's half, leaving room for the filter's slope.
    const double cutoff = 0.92 * std::min(1.0, static_cast<double>(outRate) / inRate);
    m_half = static_cast<int>(std::ceil(kZeroCrossings / cutoff));
    m_taps = 2 * m_half;
    m_table.resize(static_cast<std::size_t>(kPhases + 1) * m_taps);
    for (int p = 0; p <= kPhases; ++p) {
        const double frac = static_cast<double>(p) / kPhases;
        for (int k = 0; k < m_taps; ++k) {
            // Tap k weighs the input sample at offset (k - m_half + 1) from the one before the point.
            const double d = (k - m_half + 1) - frac;
            const double x = kPi * cutoff * d;
            const double sinc = std::abs(x) < 1e-9 ? 1.0 : std::sin(x) / x;
            const double w = std::abs(d) >= m_half ? 0.0 : 0.5 + 0.5 * std::cos(kPi * d / m_half);
            m_table[static_cast<std::size_t>(p) * m_taps + k] = static_cast<float>(cutoff * sinc * w);
        }
    }
    // Silence before the first sample, so the first output is centred on it.
    m_in.assign(static_cast<std::size_t>(m_half) - 1, 0.0f);
    m_pos = m_half - 1;
}

void Resampler::push(const float* in, int count, std::vector<float>& out) {
    m_in.insert(m_in.end(), in, in + count);
    const double last = static_cast<double>(m_in.size()) - m_half - 1;
    while (m_pos <= last) {
        const int base = static_cast<int>(m_pos);
        const double phase = (m_pos - base) * kPhases;
        const int p0 = static_cast<int>(phase);
        const float a = static_cast<float>(phase - p0);
        const float* x = m_in.data() + base - m_half + 1;
        float acc0 = 0, acc1 = 0;
        for (int k = 0; k < m_taps; ++k) {
            acc0 += x[k] * tap(p0, k);
            acc1 += x[k] * tap(p0 + 1, k);
        }
        out.push_back(acc0 + (acc1 - acc0) * a);
        m_pos += m_step;
    }
    // Keep only what the next outputs still reach.
    const int drop = std::max(0, static_cast<int>(m_pos) - m_half + 1);
    if (drop > 0) {
        m_in.erase(m_in.begin(), m_in.begin() + drop);
        m_pos -= drop;
    }
}

}  // namespace velmor
