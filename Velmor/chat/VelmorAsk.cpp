/*
 * Filters text by Unicode general category, and places a path by resolving it and the data folder
 * in the same way and comparing the two as strings. The functions are independent and share no
 * state.
 */
#include "Velmor/chat/VelmorAsk.h"

#include <unicode/uchar.h>

#include <filesystem>

#include "shared/text/UnicodeText.h"

namespace velmor::VelmorAsk {

std::string clean(std::string_view text) {
    const auto u = text::fromUtf8(text);
    icu::UnicodeString kept;
    for (int32_t i = 0; i < u.length(); i = u.moveIndex32(i, 1)) {
        const UChar32 c = u.char32At(i);
        const auto type = u_charType(c);
        // Line breaks and tabs are control characters too, so "a\nb" becomes "ab".
        if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR) continue;
        kept.append(c);
    }
    return text::toUtf8(text::trimmedWhiteSpace(kept));
}

std::optional<std::string> inFolder(const std::string& path, const std::optional<std::string>& data) {
    if (!path.empty() && path.front() == '/') {
        if (!data) return std::nullopt;
        std::error_code ec;
        auto canonical = [&](const std::string& p) {
            auto c = std::filesystem::weakly_canonical(p, ec);
            return (ec ? std::filesystem::path(p).lexically_normal() : c).string();
        };
        std::string base = canonical(*data);
        // The closing slash keeps neighbours out: with base "/d/data/", "/d/database/x" fails the
        // prefix test, while "/d/data/x" leaves "x".
        if (base.empty() || base.back() != '/') base += "/";
        const std::string target = canonical(path);
        if (target.rfind(base, 0) != 0) return std::nullopt;
        return target.substr(base.size());
    }
    if (path.find("..") != std::string::npos) return std::nullopt;
    return path;
}

}  // namespace velmor::VelmorAsk
