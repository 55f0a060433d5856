#pragma once
// The AI's words are shown without en and em dashes: a number range reads "3 to 5", a dash that
// opens a line goes, and any other becomes a comma. The stored text keeps them. Pure, any thread.

#include <string>

namespace velmor::VelmorDash {

std::string undashed(const std::string& text);

}  // namespace velmor::VelmorDash
