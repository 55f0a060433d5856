#pragma once
// The tool steps under an answer, joined by a thin rail with an icon per step. While the answer
// is written: the newest six rows, with a count of the earlier ones, the running row's sentence
// shimmering. Once it is done: one summary line ("12 s  · Read 3 files · ran 1 command") that
// unfolds the full list on a click and folds it again on the next. Rows come in from below while
// fading in and leave by fading out, and the column eases to its new height; under reduce motion
// rows only fade and the fold eases over 0.2 s. Main thread.

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <map>
#include <optional>
#include <vector>

#include "Velmor/chat/VelmorChatStep.h"
#include "Velmor/chatview/VelmorChatMotion.h"

class QVBoxLayout;

namespace velmor {

class VelmorTrailFold;
class VelmorTrailRow;

class VelmorChatTrail : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kLiveRows = 6;

    explicit VelmorChatTrail(QWidget* parent = nullptr);

    void setReduceMotion(VelmorChatMotion::Reduce reduce) { m_reduce = std::move(reduce); }
    void set(std::vector<VelmorChatStep> steps, bool running, std::optional<QString> took);
    bool unfolded() const { return m_unfolded; }
    void toggle();
    // What the column shows, top to bottom (the fold line's text, the count line, each row's
    // sentence), for tests and accessibility.
    QStringList shownLines() const;
    VelmorTrailFold* foldButton() const { return m_fold; }
    std::vector<VelmorTrailRow*> rows() const;
    VelmorTrailRow* row(const std::string& stepId) const;
    // The animation easing the column to its new height, while it runs.
    QVariantAnimation* heightAnimation() const { return m_heightAnimation; }
    const VelmorChatMotion::Curve& lastCurve() const { return m_lastCurve; }

    // The count line over a running trail of more than six steps: "3 earlier steps".
    static QString earlier(std::size_t hidden);

private:
    void rebuild(bool animateFold);
    bool reduce() const { return VelmorChatMotion::reduced(m_reduce); }
    void easeHeight(int from, const VelmorChatMotion::Curve& curve);

    std::vector<VelmorChatStep> m_steps;
    bool m_running = false;
    std::optional<QString> m_took;
    bool m_unfolded = false;
    VelmorChatMotion::Reduce m_reduce;
    QVBoxLayout* m_column = nullptr;
    VelmorTrailFold* m_fold = nullptr;
    QWidget* m_count = nullptr;
    std::map<std::string, VelmorTrailRow*> m_rows;  // by step id, as listed
    std::vector<std::string> m_listed;
    QPointer<QVariantAnimation> m_heightAnimation;
    QPointer<QVariantAnimation> m_turnAnimation;
    VelmorChatMotion::Curve m_lastCurve;
};

}  // namespace velmor
