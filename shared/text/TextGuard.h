#pragma once
// Two pure guards for text that reaches the AI or comes back from it:
// - order() finds the first phrase that reads like an instruction planted for the AI (to ignore
//   previous instructions, a fake system prompt marker, not to tell the user) and gives it back
//   as one short line;
// - strip() removes invisible and control characters and the HTML comments that hold such an
//   instruction.
// Both may run on any thread. Work is bounded: order() reads at most the first 400,000
// characters, and a comment is at most 20,000 characters long.

#include <optional>
#include <string>
#include <string_view>

namespace velmor::TextGuard {

inline constexpr int32_t kOrderScanLimit = 400000;
inline constexpr int32_t kOrderLineLimit = 60;
inline constexpr int32_t kCommentLimit = 20000;

// The matched instruction as one line of at most 60 characters, or nothing.
std::optional<std::string> order(std::string_view text);

struct Stripped {
    std::string text;
    bool removed = false;
};

Stripped strip(std::string_view text);

}  // namespace velmor::TextGuard
