#pragma once
// The change-history switch of the data folder: asks the runner whether the history is on and
// switches it, publishing one state. Main thread.

#include <QObject>
#include <functional>
#include <string>

namespace velmor {

class VelmorRunner;

class VelmorHistory : public QObject {
    Q_OBJECT
public:
    enum class State { Idle, Working, Started, Already, NeedsNewerHelper, Failed };

    explicit VelmorHistory(VelmorRunner& runner, std::function<void(const std::string&)> log = {},
                           QObject* parent = nullptr);

    State state() const { return m_state; }
    const std::string& reason() const { return m_reason; }

    void status();
    void switched(bool on);

signals:
    void changed();

private:
    void set(State state, std::string reason = {});

    VelmorRunner& m_runner;
    std::function<void(const std::string&)> m_log;
    State m_state = State::Idle;
    std::string m_reason;
};

}  // namespace velmor
