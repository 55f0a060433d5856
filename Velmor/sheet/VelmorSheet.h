#pragma once
// Growing the island into the page sheet from anywhere, and the refresh after an action that may
// have changed the user's files. The notch registers the grower at start-up. Main thread.

#include <functional>
#include <string>

namespace velmor {

class VelmorSheetModel;

class VelmorSheet {
public:
    struct Deps {
        VelmorSheetModel* model = nullptr;
        // Reloads the summary store's files at once.
        std::function<void()> storeReload;
        // The chat page's own refresh when it is in front.
        std::function<void()> chatAppear;
        std::function<void(const std::string&)> log;
    };

    explicit VelmorSheet(Deps services) : m_services(std::move(services)) {}

    void setGrower(std::function<void()> grower) { m_grower = std::move(grower); }
    void grow();
    void afterAction();

private:
    Deps m_services;
    std::function<void()> m_grower;
};

}  // namespace velmor
