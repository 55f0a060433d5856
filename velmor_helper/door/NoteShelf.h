#pragma once
// Where the door service searches, owns and reads the person's notes within a session's scope.

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "shared/door/DoorScope.h"
#include "shared/door/ShelfHit.h"
#include "shared/door/ShelfRefusal.h"

namespace velmor {

class NoteShelf {
public:
    using Hits = std::variant<std::vector<ShelfHit>, ShelfRefusal>;

    virtual ~NoteShelf() = default;
    // The note's text, or nothing.
    virtual std::optional<std::string> read(const std::string& path, const DoorScope& scope) const = 0;
    virtual Hits search(const std::string& query, const DoorScope& scope) const = 0;
    // The resolved path of a note that belongs to the scope, or nothing.
    virtual std::optional<std::string> owns(const std::string& path, const DoorScope& scope) const = 0;
};

}  // namespace velmor
