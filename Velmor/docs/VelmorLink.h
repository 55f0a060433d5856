#pragma once
// Where a link or a code span of a document leads. Every path is relative to one root folder the
// caller chose (the data folder or a project repo) and to the document's own path in it; no path
// ever climbs above the root. The rules never touch the disk: the caller answers through
// callbacks. External links are only ever copied by the hosts, never opened.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct VelmorLink {
    enum class Kind { Local, External, Missing };

    // True only for an existing regular file at the root-relative path.
    using Exists = std::function<bool(const std::string& path)>;
    // The names in a root-relative folder ("" for the root).
    using List = std::function<std::vector<std::string>(const std::string& folder)>;

    Kind kind = Kind::Missing;
    std::string text;  // the path (local, missing) or the whole link (external)

    static std::optional<std::string> normalize(std::string_view path, std::string_view from);
    static std::optional<std::string> codePath(std::string_view code, std::string_view from,
                                               const Exists& exists, const List& list);
    static VelmorLink classify(std::string_view url, std::string_view from, const Exists& exists);

    friend bool operator==(const VelmorLink&, const VelmorLink&) = default;
};

}  // namespace velmor
