#pragma once
// The action box under a report or decision of the data folder: read-back, decide or revisit, or
// nothing, as the file says. The file is read again whenever a run record changes, but only when
// its modification stamp changed, so a long run's progress lines cost no reads; the box follows
// the runner's rewrite of the file. Main thread.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/docs/VelmorDocAction.h"

namespace velmor {

class VelmorActions;

class VelmorDocActionPanel : public QWidget {
    Q_OBJECT
public:
    struct Source {
        VelmorDocAction::Reader read;  // empty without a data folder
        // A text that changes whenever the file changes (modification time and size).
        std::function<std::optional<std::string>(const std::string& path)> stamp;
        std::function<void(const std::string&)> log;
    };

    VelmorDocActionPanel(std::string path, VelmorActions& actions, Source source, QWidget* parent = nullptr);

    const std::optional<VelmorDocAction>& action() const { return m_action; }
    QWidget* box() const { return m_box; }
    int reads() const { return m_reads; }
    void reload();

private:
    void rebuild();

    std::string m_path;
    VelmorActions& m_actions;
    Source m_source;
    std::optional<VelmorDocAction> m_action;
    std::optional<std::string> m_stamp;
    bool m_loaded = false;
    int m_reads = 0;
    QWidget* m_box = nullptr;
};

}  // namespace velmor
