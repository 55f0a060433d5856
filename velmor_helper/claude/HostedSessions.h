#pragma once
// The Claude Code sessions Velmor hosts, by id, one a line in "hosted-sessions" of Velmor's state
// folder. The runner writes its own runs there too; its session listing leaves them out, so the
// person's list of terminal sessions never shows Velmor's own work. Hiding is all an entry does:
// a line someone else adds can only take a session off that list.
#include <string>

#include "shared/files/PrivateFiles.h"

namespace velmor {

struct HostedSessions {
    static constexpr const char* kFileName = "hosted-sessions";
    // Past this size the file keeps only its newer half.
    static constexpr std::size_t kTrimBytes = 256 * 1024;

    // $XDG_STATE_HOME/velmor/hosted-sessions, else ~/.local/state/velmor/hosted-sessions.
    static std::string file(const std::string& home);
    // Adds the id, whole or not at all; why it could not be written otherwise (the session then
    // shows in the list). `calls` are the helper's file calls.
    static Status note(const std::string& home, const std::string& session, const FileCalls& calls = {});
};

}  // namespace velmor
