#pragma once
// The checks every held push passes before the hold reads, copies or sends it. The folders are
// written by an AI session's git, so a folder or file counts only when it is plainly this user's
// own and not a link, a ref only in an ordinary form, and an address only when git cannot take
// it for a local path, an option or a command. Pure functions of the file system; any thread.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velmor::HoldChecks {

constexpr std::size_t kOneLineBytes = 4096;
constexpr std::size_t kMaxRefs = 64;
constexpr std::uint64_t kMaxTreeBytes = 4294967296ULL;
inline constexpr const char* kLocalFolder = "a folder on this computer";

bool plainDir(const std::string& path);
// The first line of a small file of the user's own (a carriage return stays), or nothing.
std::optional<std::string> oneLine(const std::string& path);
// Branches first, then tags, at most 64 in all; sorted by full ref name.
std::vector<std::pair<std::string, std::string>> refs(const std::string& repository);
bool isRefPart(char c);
bool allowedURL(const std::string& address);
// The host to show for an address, kLocalFolder for a path, or nothing.
std::optional<std::string> host(const std::string& address);
// The size of the regular files below `folder`; stops once past 4 GiB.
std::uint64_t treeBytes(const std::string& folder);
// Deletes every symbolic link below `folder`, never what it points to.
void dropLinks(const std::string& folder);

}  // namespace velmor::HoldChecks
