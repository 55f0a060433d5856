#pragma once
// Which way a session can be brought forward: its terminal or editor window when the board knows
// its host, else a resume in a new terminal for a session with a UUID id and an absolute folder.

#include <optional>
#include <string>

#include "Velmor/board/BoardSession.h"

namespace velmor {

namespace SessionGo {

enum class Way { Window, Resume, None };

Way wayFor(const BoardSession& session);
// "cd '<folder>' && claude --resume <id>", with the config folder when the session has one;
// none when the id is not a UUID, the folder not absolute, or any part holds a control character.
std::optional<std::string> resumeCommand(const BoardSession& session);

}  // namespace SessionGo
}  // namespace velmor
