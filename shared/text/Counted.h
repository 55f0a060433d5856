#pragma once
// A count and its noun as a person reads them: "1 file", "2 files", "0 files".

#include <cstddef>
#include <string>
#include <string_view>

namespace velmor {

inline std::string counted(std::size_t n, std::string_view one, std::string_view many) {
    return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace velmor
