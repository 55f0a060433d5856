#pragma once
// A proposal to make a plan for a project, or to start its planned work: the user starts it,
// starts it once the project is free, or declines. Done and declined cards shrink to one quiet
// line. Made again whenever its note changes; the plan's fold is its only state. Main thread.

#include <QWidget>
#include <string>

#include "Velmor/chat/VelmorNote.h"

class QLabel;

namespace velmor {

class VelmorInkLink;
class VelmorThread;

class VelmorProjectCardView : public QWidget {
    Q_OBJECT
public:
    VelmorProjectCardView(std::string id, VelmorNote::ProjectCard card, VelmorNote::ProjectState state,
                          VelmorThread& thread, QWidget* parent = nullptr);

    VelmorInkLink* startLink() const { return m_start; }
    VelmorInkLink* declineLink() const { return m_decline; }
    VelmorInkLink* planLink() const { return m_planLink; }
    QLabel* plan() const { return m_plan; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_ruled = false;
    VelmorInkLink* m_start = nullptr;
    VelmorInkLink* m_decline = nullptr;
    VelmorInkLink* m_planLink = nullptr;
    QLabel* m_plan = nullptr;
};

}  // namespace velmor
