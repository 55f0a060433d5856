#pragma once
// One idea of the user's folder: the folder "ideas/<slug>" with the for-you file entries of its
// idea.md, workup.md and verdict.md. Pure values; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Velmor/summary/VelmorForYou.h"

namespace velmor {

struct VelmorIdea {
    using File = VelmorForYou::File;

    std::string folder;  // "ideas/<slug>"
    std::optional<File> idea;
    std::optional<File> workup;
    std::optional<File> verdict;

    bool operator==(const VelmorIdea&) const = default;

    // The greatest date of the three entries as text; empty when none is dated.
    std::string date() const;
    // The idea's title without what comes before its first ": ".
    std::string title() const;

    // The ideas of the user's own folder that have an idea.md, newest first (ties: the folder
    // that sorts last first).
    static std::vector<VelmorIdea> from(const std::vector<File>& files);
    // The first paragraph after any front matter and "# " headings; none when empty.
    static std::optional<std::string> verdictWords(std::string_view text);
};

}  // namespace velmor
