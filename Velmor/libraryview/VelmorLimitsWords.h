#pragma once
// The fixed sentences of what Velmor and the user's AI cannot guarantee or do, in their order.

#include <array>
#include <string_view>

namespace velmor {

struct VelmorLimitsWords {
    static const std::array<std::string_view, 27> all;
};

}  // namespace velmor
