#pragma once
// The settings page's history switch: the folder's "commit" key, handed on to the runner's
// history verb, and the line saying what the runner made of it.

#include <QWidget>

#include "Velmor/runner/VelmorHistory.h"

class QCheckBox;
class QVBoxLayout;

namespace velmor {

class VelmorConfig;

class VelmorHistorySection : public QWidget {
    Q_OBJECT
public:
    VelmorHistorySection(VelmorConfig& config, VelmorHistory& history, QWidget* parent = nullptr);

    void refresh();

private:
    VelmorConfig& m_config;
    VelmorHistory& m_history;
    QCheckBox* m_switch = nullptr;
    QWidget* m_line = nullptr;
    QVBoxLayout* m_column = nullptr;
};

}  // namespace velmor
