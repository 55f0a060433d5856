#pragma once
// One session in depth: its head with "Take me to it", the result of a finished or failed turn,
// what it did last (the file change, the shell command with its output, or its recent steps),
// the turn's steps and the four phase marks with a footnote. Rebuilt from the session value.

#include <QWidget>
#include <functional>
#include <set>

#include "Velmor/board/BoardSession.h"

class QVBoxLayout;

namespace velmor {

class VelmorSessionDetail : public QWidget {
    Q_OBJECT
public:
    // `go` brings the session forward and gives the note to show (empty for none).
    VelmorSessionDetail(std::function<std::string(const BoardSession&)> go, QWidget* parent = nullptr);

    void setSession(const BoardSession& session, BoardTime now);
    const BoardSession& session() const { return m_session; }

private:
    void rebuild();

    std::function<std::string(const BoardSession&)> m_go;
    BoardSession m_session;
    BoardTime m_now{};
    QVBoxLayout* m_column = nullptr;
    std::string m_note;
    bool m_allSteps = false;
    bool m_showCommand = false;
    std::set<std::int64_t> m_open;
};

}  // namespace velmor
