#pragma once
// A Markdown document of the user's data folder (no repo) or of a listed project repo, by its
// path relative to that root with "/" between components.

#include <optional>
#include <string>

namespace velmor {

struct SheetRoots;

struct VelmorDocRef {
    std::optional<std::string> repo;
    std::string path;

    friend bool operator==(const VelmorDocRef&, const VelmorDocRef&) = default;

    // Turns the text of a link or a path (from a summary record or an AI-written line) into a
    // reference. Always gives one: text it cannot place comes back unchanged as a data-folder
    // path, and opening that shows the sheet's problem line. Reads the file system.
    static VelmorDocRef resolving(const std::string& text, const std::string& home, const SheetRoots& roots);

    // Not empty, and no piece between "/" is empty or begins with ".".
    static bool isCleanPath(const std::string& path);
    // The canonical form of a location: links resolved along the existing part, the missing
    // rest appended as written.
    static std::string canonical(const std::string& path);
    // The clean rest of `canonicalPath` below `root`, compared exactly; none when outside.
    static std::optional<std::string> inside(const std::string& canonicalPath, const std::string& root);
};

}  // namespace velmor
