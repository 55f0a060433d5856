#pragma once
// The model of the prompt that asks the person to install (or update) the runner files that start
// the helper: its words for the two states, the sentence of the last failed install, and the
// three actions. VelmorChatInstall draws it. Main thread only.

#include <QObject>
#include <memory>
#include <optional>
#include <string>

#include "Velmor/core/VelmorRemoved.h"
#include "Velmor/link/HelperInstallSeam.h"

namespace velmor {

class HelperInstallPrompt : public QObject {
    Q_OBJECT

public:
    static constexpr const char* kExplanation =
        "Velmor starts your AI through a small helper that runs on your own account or key. Click Install "
        "to copy the helper's files into Velmor's folder in your home; Velmor asks you once before it "
        "copies them.";
    static constexpr const char* kConfirmQuestion =
        "Copy the helper's files into Velmor's folder in your home? Velmor starts your AI with them.";
    static constexpr const char* kRemovedExplanation = removed::kExplanation;
    static constexpr const char* kNothingCopied = "Nothing was copied.";
    static constexpr const char* kCheckAgain = "I installed it, check again";

    HelperInstallPrompt(bool outdated, std::shared_ptr<HelperInstallSeam> seam, QObject* parent = nullptr);

    bool outdated() const { return m_outdated; }
    bool velmorRemoved() const { return m_seam->velmorRemoved(); }
    std::string title() const;
    std::string installButton() const;
    std::string explanation() const;
    const std::optional<std::string>& problem() const { return m_problem; }

    // Asks once, then copies the runner files; quits when Velmor itself was removed.
    void install();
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
