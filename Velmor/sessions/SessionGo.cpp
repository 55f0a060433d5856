/*
 * Picks how a session is brought forward and builds the shell command that resumes it. wayFor asks
 * for a window first and then calls resumeCommand, so Resume is given just when a command can be
 * built.
 */
#include "Velmor/sessions/SessionGo.h"
#include "shared/text/Uuid.h"

#include <cctype>

namespace velmor::SessionGo {

namespace {

bool hasControl(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f) return true;
    }
    return false;
}

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            // A quote cannot be escaped inside single quotes, so it closes them, adds an escaped
            // quote and reopens: it's becomes 'it'\''s'.
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace

Way wayFor(const BoardSession& session) {
    if (session.host && !session.ended && !session.host->isBackground()) {
        return Way::Window;
    }
    if (resumeCommand(session)) {
        return Way::Resume;
    }
    return Way::None;
}

std::optional<std::string> resumeCommand(const BoardSession& session) {
    if (!isUuid(session.id) || session.cwd.empty() || session.cwd.front() != '/' || hasControl(session.cwd)) {
        return std::nullopt;
    }
    std::string command = "cd " + quoted(session.cwd) + " && ";
    if (session.configDir) {
        if (hasControl(*session.configDir)) return std::nullopt;
        command += "CLAUDE_CONFIG_DIR=" + quoted(*session.configDir) + " ";
    }
    // The id goes in without quotes because isUuid accepted it above.
    return command + "claude --resume " + session.id;
}

}  // namespace velmor::SessionGo
