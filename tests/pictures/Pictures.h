#pragma once
// The picture tool's output: the folder named on its command line.

#include <string>

namespace velmor::test {

// `<folder>/<part>`, made when missing.
std::string picturesFolder(const std::string& part);

}  // namespace velmor::test
