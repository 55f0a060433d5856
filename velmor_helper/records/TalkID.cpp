/*
 * Makes a TalkID only from text that passes a byte-by-byte check; a slash, dot, space or non-ASCII
 * byte gives nothing.
 */
#include "velmor_helper/records/TalkID.h"

namespace velmor {

std::optional<TalkID> TalkID::make(std::string_view raw) {
    if (raw.empty() || raw.size() > 80) return std::nullopt;
    for (char c : raw) {
        bool fine = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_';
        if (!fine) return std::nullopt;
    }
    return TalkID(std::string(raw));
}

}  // namespace velmor
