#pragma once
// The tool steps under an answer: while it is written the newest six rows with a count of the
// earlier ones; once it is done one summary line ("12 s · Read 3 files · ran 1 command") that
// unfolds the full list on a click. Main thread.

#include <QWidget>
#include <optional>
#include <vector>

#include "Velmor/chat/VelmorChatStep.h"

class QToolButton;
class QVBoxLayout;

namespace velmor {

class VelmorChatTrail : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kLiveRows = 6;

    explicit VelmorChatTrail(QWidget* parent = nullptr);

    void set(std::vector<VelmorChatStep> steps, bool running, std::optional<QString> took);
    bool unfolded() const { return m_unfolded; }
    void toggle();
    // What the rows show, top to bottom, for tests and accessibility.
    QStringList shownLines() const;
    QToolButton* foldButton() const { return m_fold; }

    // The count line over a running trail of more than six steps: "3 earlier steps".
    static QString earlier(std::size_t hidden);

private:
    void rebuild();

    std::vector<VelmorChatStep> m_steps;
    bool m_running = false;
    std::optional<QString> m_took;
    bool m_unfolded = false;
    QVBoxLayout* m_column = nullptr;
    QToolButton* m_fold = nullptr;
};

}  // namespace velmor
