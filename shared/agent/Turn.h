#pragma once
// One message from the person to the agent, with the image files attached to it (absolute
// paths). A plain value without equality.

#include <string>
#include <vector>

namespace velmor {

struct Turn {
    std::string text;
    std::vector<std::string> images;
};

}  // namespace velmor
