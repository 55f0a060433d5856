#pragma once
// Reading a text of the user's folder that the AI steers by (me/manual.md, the draft): never
// through a symbolic link, only a regular file with one name, and no larger than a cap, so a
// planted link or hard link cannot pull another of the user's files into it.

#include <cstddef>
#include <optional>
#include <string>

namespace velmor {

struct GuardedText {
    enum class Kind { Found, Missing, Refused };
    Kind kind = Kind::Missing;
    std::string text;    // Found
    std::string reason;  // Refused: a short sentence without the path

    static constexpr std::size_t kMaxBytes = 1024 * 1024;
    static GuardedText read(const std::string& path, std::size_t maxBytes = kMaxBytes);
};

}  // namespace velmor
