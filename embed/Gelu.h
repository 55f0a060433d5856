#pragma once
// The encoder's activation, GELU in its exact form x/2 (1 + erf(x / sqrt 2)), with erf as a
// rational function of x (odd numerator, even denominator) on [-4, 4], beyond which erf is 1 in
// floats. It stays within 5e-7 of erf (std::erf in floats: 1e-7), and has no branches or library
// calls, so a loop over a layer's activations vectorizes.

#include <algorithm>
#include <cmath>

namespace velmor::embed {

inline float erfRational(float a) {
    const float x = std::min(4.0f, std::max(-4.0f, a));
    const float x2 = x * x;
    float p = -2.72614225801306e-10f;
    p = p * x2 + 2.77068142495902e-08f;
    p = p * x2 - 2.10102402082508e-06f;
    p = p * x2 - 5.69250639462346e-05f;
    p = p * x2 - 7.34990630326855e-04f;
    p = p * x2 - 2.95459980854025e-03f;
    p = p * x2 - 1.60960333262415e-02f;
    float q = -1.45660718464996e-05f;
    q = q * x2 - 2.13374055278905e-04f;
    q = q * x2 - 1.68282697438203e-03f;
    q = q * x2 - 7.37332916720468e-03f;
    q = q * x2 - 1.42647390514189e-02f;
    return x * p / q;
}

inline float gelu(float a) {
    return 0.5f * a * (1.0f + erfRational(a * float(M_SQRT1_2)));
}

}  // namespace velmor::embed
