#pragma once
// Replaces secrets that people paste or tools print (private keys, vendor API tokens,
// authorization headers, passwords in URLs, password and key assignments) by the fixed text
// "[secret removed]". Pure and safe from any thread; the patterns are compiled once and shared.
//
// Cheap on ordinary text: every step is gated by a substring test, so prose without any gate
// word costs a few substring searches. Patterns are tried only where their fixed start occurs,
// and every repetition is bounded, so the work stays linear in the text. Masking is idempotent:
// the patterns never match a value that is already "[secret removed]", and passes repeat until
// one changes nothing.

#include <string>
#include <string_view>

namespace velmor::SecretMask {

inline constexpr std::string_view kRemoved = "[secret removed]";
// Masking repeats until a pass changes nothing, at most this many times.
inline constexpr int kMaxPasses = 8;

struct Masked {
    std::string text;
    bool masked = false;  // the text differs from the input
};

Masked mask(std::string_view text);

// True when `value` is a plain English word (or, when quoted, plain words): such a value after
// "password:" is prose, not a secret.
bool plainWord(std::string_view value);

}  // namespace velmor::SecretMask
