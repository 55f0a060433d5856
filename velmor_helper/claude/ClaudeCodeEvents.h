#pragma once
// Reads one line of Claude Code's stream-json output into parsed events, in the order the session
// applies them. A pure function: no state between lines, never fails; a line it cannot place is
// one `unknown` event (its first 2000 characters) or nothing. Sub-agent lines keep their tool
// calls and results but not their text, so a turn's reply holds only the main agent's words.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "velmor_helper/claude/ClaudeCodeParsedEvent.h"

namespace velmor::ClaudeCodeEvents {

// Finds the http and https addresses in a tool result's text (the guard's address finder); with
// none given, no `received` events are made.
using AddressFinder = std::function<std::vector<std::string>(std::string_view)>;

// Deeper lines are not read as JSON (they become `unknown`), so a hostile line cannot exhaust
// the stack.
constexpr std::size_t kMaxDepth = 512;

std::vector<ClaudeCodeParsedEvent> parse(std::string_view line, const AddressFinder& addresses = {});

// The host of an absolute web address ("scheme://[user@]host[:port]/…"), or empty.
std::string hostOf(std::string_view address);

}  // namespace velmor::ClaudeCodeEvents
