#pragma once
// Minimal line difference (Myers' shortest edit script) of two lists of lines. The board uses it
// to count the lines an edit added and removed and to lay out the last change. Pure; any thread.

#include <string>
#include <vector>

namespace velmor {

struct LineDiff {
    std::vector<bool> removed;   // per old line: removed by the script
    std::vector<bool> inserted;  // per new line: inserted by the script
    int removedCount = 0;
    int insertedCount = 0;

    static LineDiff of(const std::vector<std::string>& oldLines, const std::vector<std::string>& newLines);
    // Splits at every "\n", keeping empty pieces ("" gives one empty line).
    static std::vector<std::string> split(const std::string& text);
};

}  // namespace velmor
