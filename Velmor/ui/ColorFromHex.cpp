/*
 * Reads the digits by hand into one 64-bit number and cuts the colour from its low three bytes.
 */
#include "Velmor/ui/ColorFromHex.h"

#include <cstdint>

namespace velmor {

QColor colorFromHex(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    while (!text.empty() && text.back() == '#') text.remove_suffix(1);
    std::uint64_t value = 0;
    if (!text.empty()) {
        std::string_view digits = text;
        if (digits.front() == '+') digits.remove_prefix(1);
        bool ok = !digits.empty();
        for (char c : digits) {
            unsigned d;
            if (c >= '0' && c <= '9')
                d = static_cast<unsigned>(c - '0');
            else if (c >= 'a' && c <= 'f')
                d = static_cast<unsigned>(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                d = static_cast<unsigned>(c - 'A' + 10);
            else {
                ok = false;
                break;
            }
            // Tested before the shift, which would push the top four bits out. Leading zeros do
            // not count, as they leave the value at 0.
            if (value > (UINT64_MAX >> 4)) {
                ok = false;
                break;
            }  // a 17th significant digit
            value = (value << 4) | d;
        }
        // Drops what was read before a bad character, so "12G4" gives black.
        if (!ok) value = 0;
    }
    // "#F5A524" gives 245, 165, 36; "#FFF" is read as 000FFF and gives 0, 15, 255.
    return QColor(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>(value & 0xFF));
}

}  // namespace velmor
