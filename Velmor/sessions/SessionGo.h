#pragma once
// Bringing a session forward: its terminal or editor window when the board knows its host,
// else a resume in a new terminal for a session with a UUID id and an absolute folder. Until the
// runner can start a terminal, the resume command goes to the clipboard, quoted for a shell.

#include <optional>
#include <string>

#include "Velmor/board/BoardSession.h"

namespace velmor {

class HostDesktop;

namespace SessionGo {

enum class Way { Window, Resume, None };

Way wayFor(const BoardSession& session);
// "cd '<folder>' && claude --resume <id>", with the config folder when the session has one;
// none when the id is not a UUID, the folder not absolute, or any part holds a control character.
std::optional<std::string> resumeCommand(const BoardSession& session);

// Does it; gives the note to show ("Copied …"), empty when the window came forward.
std::string go(const BoardSession& session, HostDesktop& desktop);

}  // namespace SessionGo
}  // namespace velmor
