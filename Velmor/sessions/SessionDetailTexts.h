#pragma once
// The small pure texts of the Sessions page, its rows and session detail, and the step timeline.

#include <chrono>
#include <optional>
#include <string>

namespace velmor::SessionDetailTexts {

// "Claude Code on this computer", "1 open on this computer", "<n> open on this computer".
std::string subtitle(int open);
// "now", "<m> min", "<h> h", or "EEE d MMM" from a day up.
std::string ago(std::chrono::system_clock::time_point date, std::chrono::system_clock::time_point now);
// A session can be brought forward when it knows its host, or when its id is a UUID and its
// folder is absolute (so it can be resumed in a terminal).
bool canGo(bool hasHost, const std::string& id, const std::string& cwd);
// "<n> step(s) · started HH:mm" or "started HH:mm".
std::string footnote(int stepCount, std::chrono::system_clock::time_point started);
// A timeline step "Label · target" in the imperative; run steps show the target alone.
std::string words(const std::string& text, bool isRun);

}  // namespace velmor::SessionDetailTexts
