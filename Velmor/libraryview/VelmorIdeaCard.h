#pragma once
// One idea on the Ideas page. Its verdict words are read each time the card comes on screen, off
// the main thread, from the idea's verdict.md inside the folder only and at most 1 MiB.

#include <QWidget>
#include <chrono>
#include <optional>
#include <string>

#include "Velmor/libraryview/VelmorIdea.h"
#include "Velmor/libraryview/VelmorLibraryDeps.h"

class QLabel;
class QVBoxLayout;

namespace velmor {

class VelmorIdeaCard : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kVerdictLimit = 1024 * 1024;

    VelmorIdeaCard(VelmorIdea idea, const VelmorLibraryDeps& services, QWidget* parent = nullptr);

    // The verdict words of the file below `root`; none when it is missing, outside the folder,
    // too large or not text. Blocking: call it off the main thread.
    static std::optional<std::string> loadVerdict(const std::optional<std::string>& root,
                                                  const VelmorIdea& idea);

    const std::optional<std::string>& verdict() const { return m_verdict; }

signals:
    void verdictShown();

protected:
    void showEvent(QShowEvent* e) override;
    void paintEvent(QPaintEvent*) override;

private:
    void showVerdict(std::optional<std::string> words);

    VelmorIdea m_idea;
    std::optional<std::string> m_root;
    std::optional<std::string> m_verdict;
    QWidget* m_verdictLine = nullptr;
    QVBoxLayout* m_column = nullptr;
    int m_loads = 0;
};

}  // namespace velmor
