#pragma once
// The install prompt of the chat page over the runner files and the composer's model: it asks
// the person before copying, installs, and has the model look at the runner again. Main thread.

#include <functional>
#include <optional>
#include <string>

#include "Velmor/link/HelperInstallSeam.h"

namespace velmor {

class VelmorChatModel;

class ChatInstallSeam final : public HelperInstallSeam {
public:
    struct Deps {
        VelmorChatModel* model = nullptr;
        std::function<bool()> installed;
        std::function<bool(const std::string& question)> confirm;
        std::function<std::optional<std::string>()> install;
        std::function<bool()> removed;
        std::function<void()> quit;
    };
    explicit ChatInstallSeam(Deps deps) : m_d(std::move(deps)) {}

    bool runnerInstalled() override { return m_d.installed && m_d.installed(); }
    bool confirmCopy(const std::string& question) override { return m_d.confirm && m_d.confirm(question); }
    std::optional<std::string> installHelper() override {
        return m_d.install ? m_d.install()
                           : std::optional<std::string>("The helper cannot be installed here.");
    }
    void setInstalled(bool installed) override;
    void clearCheckedVersion() override;
    void checkVersion() override;
    bool velmorRemoved() override { return m_d.removed && m_d.removed(); }
    void quit() override {
        if (m_d.quit) m_d.quit();
    }

private:
    Deps m_d;
};

}  // namespace velmor
