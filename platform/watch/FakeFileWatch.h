#pragma once
// Test double: records the watched paths and lets a test fire events by hand.

#include <string>
#include <vector>

#include "platform/watch/FileWatch.h"

namespace velmor {

class FakeFileWatch : public FileWatch {
public:
    bool add(const std::string& path) override {
        paths.push_back(path);
        return true;
    }
    void clear() override { paths.clear(); }
    void setHandler(Handler h) override { handler = std::move(h); }
    void fire(const std::string& path) {
        if (handler) handler(path);
    }

    std::vector<std::string> paths;
    Handler handler;
};

}  // namespace velmor
