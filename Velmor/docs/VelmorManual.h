#pragma once
// The two text changes of the user's manual (me/manual.md): fill one "## " section with new text
// (appending the section when it is absent) and renew its "updated: " line. Pure functions over
// the whole text; the caller reads and writes the file. The manual's own line ends are kept,
// headings match with or without a trailing carriage return, and a body line that would start a
// section is escaped, so a fill never makes a second section.

#include <string>
#include <string_view>

namespace velmor {

class VelmorManual {
public:
    static std::string fill(std::string_view manual, std::string_view section, std::string_view body);
    // `today` is "yyyy-MM-dd".
    static std::string dated(std::string_view manual, std::string_view today);
};

}  // namespace velmor
