#pragma once
// The 38 numeric channels of a pose, by index. Spare indices (24-26, 31-34, 36, 37) pass through the
// springs and the frame and nothing reads them.

namespace velmor {

struct Ch {
    enum Index : int {
        sx = 0,
        sy = 1,
        tip = 2,
        tipA = 3,
        lean = 4,
        hop = 5,
        dx = 6,
        tilt = 7,
        wob = 8,
        wobP = 9,
        bump = 10,
        bumpA = 11,
        lobe = 12,
        lobeP = 13,
        lookX = 14,
        lookY = 15,
        eyeR = 16,
        faceA = 17,
        mouthO = 18,
        glow = 19,
        tintK = 20,
        glowY = 21,
        orbit = 22,
        orbitA = 23,
        shine = 27,
        rippleA = 28,
        ripple = 29,
        rippleP = 30,
        glanceK = 35,
    };
    static constexpr int kCount = 38;

    // Differences of angle channels are always wrapped into [-pi, pi].
    static constexpr bool angle(int i) { return i == bumpA || i == orbitA || i == rippleA; }
    // The face and colour channels, which spring on the recipe's cw and cz.
    static constexpr bool faceSet(int i) {
        switch (i) {
            case 17:
            case 19:
            case 20:
            case 21:
            case 22:
            case 24:
            case 26:
            case 27:
            case 32:
            case 33:
            case 34:
            case 36:
                return true;
            default:
                return false;
        }
    }
};

}  // namespace velmor
