/*
 * Lists the mouth shapes and converts them to and from text, with the reverse lookup built on the
 * forward one so the two cannot disagree.
 */
#pragma once
// The character's mouth shapes.

#include <optional>
#include <string_view>

namespace velmor {

enum class VelmorMouth { Smile, Flat, Tiny, Closed, Purse, Frown, Big, Yawn, None };

constexpr std::string_view rawValue(VelmorMouth mouth) {
    switch (mouth) {
        case VelmorMouth::Smile:
            return "smile";
        case VelmorMouth::Flat:
            return "flat";
        case VelmorMouth::Tiny:
            return "tiny";
        case VelmorMouth::Closed:
            return "closed";
        case VelmorMouth::Purse:
            return "purse";
        case VelmorMouth::Frown:
            return "frown";
        case VelmorMouth::Big:
            return "big";
        case VelmorMouth::Yawn:
            return "yawn";
        case VelmorMouth::None:
            return "none";
    }
    return "smile";
}

// Compares the text with rawValue of each listed shape, case included, so "smile" is found and
// "Smile" gives nullopt. A shape added to the enum must join this list too, or its text is not
// found.
constexpr std::optional<VelmorMouth> mouthFromRaw(std::string_view raw) {
    for (VelmorMouth m :
         {VelmorMouth::Smile, VelmorMouth::Flat, VelmorMouth::Tiny, VelmorMouth::Closed, VelmorMouth::Purse,
          VelmorMouth::Frown, VelmorMouth::Big, VelmorMouth::Yawn, VelmorMouth::None}) {
        if (rawValue(m) == raw) return m;
    }
    return std::nullopt;
}

}  // namespace velmor
