#pragma once
// Decides which items an open panel lets the user pick. The panel greys out what it refuses,
// and VelmorPanels checks the picks again after the panel closes.

#include <functional>
#include <string>

namespace velmor {

class PanelFilter {
public:
    explicit PanelFilter(std::function<bool(const std::string& path)> allowed)
        : m_allowed(std::move(allowed)) {}
    bool allowed(const std::string& path) const { return !m_allowed || m_allowed(path); }

private:
    std::function<bool(const std::string&)> m_allowed;
};

}  // namespace velmor
