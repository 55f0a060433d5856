#pragma once
// Path text as the shell compares it: plain strings, standardised lexically (no dot segments, no
// trailing slash), compared exactly. Nothing here touches the disk except resolvedPath.

#include <string>
#include <string_view>

namespace velmor::pathtext {

// "a/./b/../c/" -> "a/c"; "/" stays "/"; the empty text stays empty.
std::string standardised(std::string_view path);
// True when `path` equals `base` or lies below it ("base/...").
bool inOrUnder(std::string_view path, std::string_view base);
// The last component of a standardised path ("" for "/").
std::string lastComponent(std::string_view path);
// The path with its symbolic links resolved (realpath); the standardised path when that fails.
std::string resolvedPath(const std::string& path);
// True when something at `path` is a folder, following links.
bool isFolder(const std::string& path);
// True when anything exists at `path` (a dangling link counts).
bool exists(const std::string& path);

}  // namespace velmor::pathtext
