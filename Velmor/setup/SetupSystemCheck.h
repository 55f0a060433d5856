#pragma once
// What this system offers that Velmor's runs need, looked at off the main thread: the sandbox
// tools of acting runs on the PATH, and a notification server on the session bus. Both looks can
// take a while (a search of the PATH, a call on the bus), so ask() hands them to a worker and
// answers at once; the result arrives on the main thread with changed(). Until the first result
// nothing is known, and the problem lines say nothing about either. Main thread only, but for the
// look itself.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velmor {

class SetupSystemCheck : public QObject {
    Q_OBJECT
public:
    struct Found {
        std::vector<std::string> missingTools;  // "bubblewrap", "socat"
        std::optional<bool> noticeServer;
        bool operator==(const Found&) const = default;
    };
    // Runs on a worker thread.
    using Look = std::function<Found()>;

    explicit SetupSystemCheck(Look look = real(), QObject* parent = nullptr);
    ~SetupSystemCheck() override;

    // Looks again. One look at a time: an ask during a look gives one more look after it.
    void ask();
    // The last result; none before the first look ended.
    const std::optional<Found>& found() const { return m_found; }
    bool looking() const { return m_looking; }

    // The look at this system: the tools on the PATH, the notification server on the session bus.
    static Look real();

signals:
    void changed();

private:
    void start();
    void landed(Found found);

    Look m_look;
    std::optional<Found> m_found;
    bool m_looking = false;
    bool m_again = false;
    // Shared with the worker: a result that lands after this object went is dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velmor
