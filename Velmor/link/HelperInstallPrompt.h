#pragma once
// The model of the prompt that asks the person to install (or update) the runner files that start
// the helper: its words for the two states, the sentence of the last failed install, and the
// three actions. VelmorChatInstall draws it. Main thread only.

#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "Velmor/link/HelperInstallSeam.h"

namespace velmor {

class HelperInstallPrompt : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kExplanation =
        "Velmor has no internet access, so it cannot start your AI itself. A small helper does that, in your "
        "Velmor folder, on your own account or key. Velmor can run it but never change it. Click Install, "
        "then "
        "Install again in the window that opens.";
    static constexpr const char* kShowFiles = "Or show the file and its folder, to drag it in";
    static constexpr const char* kCheckAgain = "I installed it, check again";

    HelperInstallPrompt(bool outdated, std::shared_ptr<HelperInstallSeam> seam, QObject* parent = nullptr);

    bool outdated() const { return m_outdated; }
    std::string title() const;
    std::string installButton() const;
    const std::optional<std::string>& problem() const { return m_problem; }

    void install();
    void showFiles();
    void checkAgain();

signals:
    void problemChanged();

private:
    void refreshRunnerState();

    bool m_outdated;
    std::shared_ptr<HelperInstallSeam> m_seam;
    std::optional<std::string> m_problem;
};

}  // namespace velmor
