#pragma once
// The one check every path passes before the door tools read a byte on an AI's behalf: it must
// name, without a link anywhere and without "..", a place inside the tool's root and outside every
// closed folder of the session's scope. And the bounded read of a plain file. Stateless; any
// thread.
//
// The person's home may itself be reached through a link (a moved /home): it is resolved once,
// and a path under the home as written is compared in its resolved form.

#include <cstddef>
#include <optional>
#include <string>

#include "shared/door/DoorScope.h"

namespace velmor {

class DoorFiles {
public:
    // The file's text: opened without following a link, a regular file of at most `limit` bytes,
    // valid UTF-8. Nothing otherwise.
    static std::optional<std::string> plainFile(const std::string& path, std::size_t limit);
    // The resolved path when `path` is acceptable under `root` (already resolved by the caller).
    static std::optional<std::string> path(const std::string& path, const std::string& root,
                                           const DoorScope& scope);
    // The same with the home folder given.
    static std::optional<std::string> path(const std::string& path, const std::string& root,
                                           const DoorScope& scope, const std::string& home);
    // The real path, or nothing.
    static std::optional<std::string> resolve(const std::string& path);
    // HOME, else the account's home from the user database; read once.
    static const std::string& home();
};

}  // namespace velmor
