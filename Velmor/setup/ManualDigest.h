#pragma once
// The digest the runner records a manual by: SHA-256 of its bytes as 64 lower-case hex digits.

#include <string>
#include <string_view>

namespace velmor {

std::string manualDigest(std::string_view bytes);

}  // namespace velmor
