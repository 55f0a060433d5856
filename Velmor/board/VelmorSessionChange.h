#pragma once
// The last file change of a session: the file's name, a window of at most 8 diff lines and the
// added and removed counts of the whole change. Pure; built from a tool call's input.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct VelmorSessionChange {
    static constexpr std::size_t kWindowLines = 8;
    static constexpr std::size_t kLineChars = 140;

    enum class Kind { Added, Removed, Kept };
    struct Line {
        Kind kind = Kind::Kept;
        std::string text;
        bool operator==(const Line&) const = default;
    };

    std::string file;
    std::vector<Line> lines;
    int added = 0;
    int removed = 0;

    bool operator==(const VelmorSessionChange&) const = default;

    // Write, Edit, MultiEdit (its first edit) or NotebookEdit with a file_path or notebook_path.
    static std::optional<VelmorSessionChange> of(const std::string& tool, const nlohmann::json& input);
};

}  // namespace velmor
