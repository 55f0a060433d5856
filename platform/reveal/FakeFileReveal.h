#pragma once
// Test double: records what would have been shown.

#include <string>
#include <vector>

#include "platform/reveal/FileReveal.h"

namespace velmor {

class FakeFileReveal : public FileReveal {
public:
    void reveal(const std::string& path) override { revealed.push_back(path); }
    void openFolder(const std::string& path) override { opened.push_back(path); }

    std::vector<std::string> revealed;
    std::vector<std::string> opened;
};

}  // namespace velmor
