#pragma once
// Text written on other systems ends its lines with CR LF or a lone CR; readers here split on LF.

#include <string>
#include <string_view>

namespace velmor {

inline std::string plainLineFeeds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace velmor
