#pragma once
// A terminal session's status on the board. The raw words are what the session log writes.

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

enum class SessionStatus { Working, Waiting, Finished, Failed, Idle, Ended };

std::string sessionStatusWord(SessionStatus status);
std::optional<SessionStatus> sessionStatusFromWord(std::string_view word);

}  // namespace velmor
