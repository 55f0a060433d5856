#pragma once
// Two text functions for what comes from a run or from the AI: clean() drops control and format
// characters and trims, inFolder() turns a cited path into one relative to the data folder.
// Pure; inFolder touches the file system only to resolve links. Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace velmor::VelmorAsk {

std::string clean(std::string_view text);
// The path relative to `data` when it lies inside it (links resolved on both sides); a relative
// path without ".." as it is; else nothing.
std::optional<std::string> inFolder(const std::string& path, const std::optional<std::string>& data);

}  // namespace velmor::VelmorAsk
