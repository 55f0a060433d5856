#pragma once
// The guards of the Needs you actions, whose targets come from a machine-written record: the
// person's real home, the physical path of a target, which targets may be shown in the file
// manager, and which may be filed as read back.

#include <functional>
#include <optional>
#include <string>

namespace velmor::NeedsGuard {

// The home folder of the user's entry in the user database, else $HOME.
std::string realHome();
// "~" and "~/rest" against `home`; anything else unchanged.
std::string expanded(const std::string& target, const std::string& home);
// Links, "." and ".." resolved; missing trailing parts kept as written. None for another error
// than a missing file, a dangling link, "." or ".." among the missing parts, or "/".
std::optional<std::string> physical(const std::string& path);
// The physical path when it lies under the data folder or in a folder the person granted.
std::optional<std::string> revealTarget(const std::string& path, const std::optional<std::string>& dataFolder,
                                        const std::function<bool(const std::string&)>& grantedByUser);
// The report number of a file name: four digits and an optional capital letter at its start.
std::optional<std::string> reportNumber(const std::string& target);
// A read-back may be filed only for a Markdown file under the data folder's reports/ whose
// name carries a report number.
bool acceptable(const std::string& target, const std::optional<std::string>& dataFolder,
                const std::string& home);

}  // namespace velmor::NeedsGuard
