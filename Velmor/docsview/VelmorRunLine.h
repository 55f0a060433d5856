#pragma once
// The progress and outcome line of one action key: a turning mark while the run works, a check
// when it is done, a red mark and red words when it failed; nothing without a run.

#include <QWidget>
#include <string>

class QLabel;
class QTimer;

namespace velmor {

class VelmorActions;

class VelmorRunLine : public QWidget {
    Q_OBJECT
public:
    VelmorRunLine(std::string key, VelmorActions& actions, QWidget* parent = nullptr);

    QString lineText() const;
    QString markText() const;

private:
    void refresh();

    std::string m_key;
    VelmorActions& m_actions;
    QLabel* m_mark = nullptr;
    QLabel* m_line = nullptr;
    QTimer* m_turn = nullptr;
    int m_phase = 0;
};

}  // namespace velmor
