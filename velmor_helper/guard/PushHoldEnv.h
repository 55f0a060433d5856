#pragma once
// The git environment that sends every push of a held session into its hold folder: two
// configuration entries passed through GIT_CONFIG_COUNT, rewriting every push address into a
// shell line that receives the push into a bare repository named after the address. The guard
// rebuilds the very same entries to tell them apart from the person's own.

#include <map>
#include <optional>
#include <string>

namespace velmor::PushHoldEnv {

using Environment = std::map<std::string, std::string>;

// The shell line for pushes into `folder`; the same text every time.
std::string script(const std::string& folder);
// An absolute path without quote, line break, tab, percent sign or backslash.
bool usable(const std::string& folder);
// The first entry's key ("url." + prefix + ".pushInsteadOf"); its value is empty.
std::string rewriteKey(const std::string& folder);
// The environment with the hold's two entries added after any already there.
std::optional<Environment> adding(Environment environment, const std::string& folder);
// GIT_CONFIG_COUNT as a whole number in [low, 1000], else nothing.
std::optional<int> configCount(const Environment& environment, int low);

}  // namespace velmor::PushHoldEnv
