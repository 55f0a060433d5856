#pragma once
// Claude Code's sandbox keeps certain files of the working folder from being written by binding
// over them, and when such a file is missing it has bubblewrap make an empty one as the mount
// point. A safety copy taken while a sandboxed command runs would keep those empty stubs, and
// undo would put them into the folder after the sandbox took them away. So an empty file under
// one of these names is not copied: an empty file holds nothing to bring back. Pure; any thread.

#include <sys/stat.h>

#include <string_view>

namespace velmor::SandboxStubs {

// The names, relative to the folder copied.
inline constexpr std::string_view kNames[] = {".bashrc",
                                              ".bash_profile",
                                              ".bash_login",
                                              ".bash_logout",
                                              ".profile",
                                              ".zshrc",
                                              ".zprofile",
                                              ".zshenv",
                                              ".zlogin",
                                              ".gitconfig",
                                              ".gitmodules",
                                              ".ripgreprc",
                                              ".mcp.json",
                                              ".claude/settings.json",
                                              ".claude/settings.local.json"};

inline bool isStubName(std::string_view relative) {
    for (auto name : kNames)
        if (relative == name) return true;
    return false;
}

// Whether the file at `relative` (with its lstat `status`) may be a sandbox's mount point.
inline bool isStub(std::string_view relative, const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_size == 0 && isStubName(relative);
}

}  // namespace velmor::SandboxStubs
