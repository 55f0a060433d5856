#pragma once
// The one Markdown reader: a single pass over the lines that never fails and never rejects input
// (whatever fits no block rule is a paragraph), then the inline reader on each block's text. A
// code span that names a file can become a "velmor:///path" link through the caller's linker.
// Pure functions; any thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmor/docs/VelmorDoc.h"

namespace velmor {

class VelmorMarkdown {
public:
    // From the characters of a code span to the root-relative path of the file it names.
    using Linker = std::function<std::optional<std::string>(std::string_view code)>;

    struct Marker {
        std::string marker;
        int indent = 0;
        std::string_view text;
    };

    static VelmorDoc parse(std::string_view text, const Linker& linker = {}, bool keepLineBreaks = false);
    static VelmorText inlineText(std::string_view text, const Linker& linker = {});
    // The same, adding the characters and runs to a store still being filled on this thread; the
    // texts made from it so far stay valid as it grows.
    static VelmorText inlineText(VelmorTextStore& store, std::string_view text, const Linker& linker);

    // Spaces and tabs (and the other Unicode space separators) off both ends; never a line break.
    static std::string_view trimmed(std::string_view s);
    // A trimmed line of three or more "-", "*" or "_" (the same one), spaces between allowed.
    static bool isRule(std::string_view trimmedLine);
    static std::optional<Marker> listMarker(std::string_view line);
    static bool isSeparator(std::string_view line);
    static bool isTableStart(const std::vector<std::string_view>& lines, std::size_t index);
    static std::vector<std::string> cells(std::string_view line);
};

}  // namespace velmor
