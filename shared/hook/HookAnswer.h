#pragma once
// The person's answer to a permission request, and the one reply line each answer gives the relay
// (HookWire.h).

#include <optional>
#include <string>
#include <string_view>

namespace velmor {

enum class HookAnswer { Allow, Always, Deny, Terminal };

// "allow", "always", "deny" or "terminal".
std::string_view hookAnswerText(HookAnswer answer);
// The reply line for the relay (without its newline); none for Terminal, which ends the request
// without a reply so Claude Code asks in its terminal.
std::optional<std::string> hookAnswerReply(HookAnswer answer);

}  // namespace velmor
