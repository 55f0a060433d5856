#pragma once
// Whether a label of the summary (a decision's project, a group key) names a project repo or the
// user's own folder.

#include <functional>
#include <optional>
#include <string>

namespace velmor::VelmorLabel {

// No repo for no label, "yours" and "self"; "velmor" and "tovik" only while a project repo of
// exactly that name is listed (`listed`); any other label as it is.
std::optional<std::string> repo(const std::optional<std::string>& label,
                                const std::function<bool(const std::string&)>& listed);

}  // namespace velmor::VelmorLabel
