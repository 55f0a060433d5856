#pragma once
// What this system offers that Velmor's runs need: the sandbox tools of acting runs on the PATH
// and a notification server on the session bus, looked at off the main thread, and whether the
// desktop keyring answers, asked of the keyring itself. The looks can take a while (a search of the
// PATH, calls on the bus), so ask() starts them and answers at once; each result arrives on the
// main thread with changed(). Until a first result nothing is known, and the problem lines say
// nothing about it. Main thread only, but for the worker's look itself.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDBusConnection;

namespace velmor {

class VelmorKeyStore;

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
    // Asks the keyring on the main thread and calls back once there: whether a keyring answered,
    // or none when there was nothing to ask (the AI route keeps no key).
    using KeyringLook = std::function<void(std::function<void(std::optional<bool> answers)>)>;

    explicit SetupSystemCheck(Look look = real(), KeyringLook keyring = {}, QObject* parent = nullptr);
    ~SetupSystemCheck() override;

    // Looks again, and asks the keyring again. One of each at a time: an ask meanwhile gives one
    // more after it.
    void ask();
    // The last result; none before the first look ended.
    const std::optional<Found>& found() const { return m_found; }
    bool looking() const { return m_looking; }
    // The keyring's last answer; none before one came or while there is nothing to ask.
    const std::optional<bool>& keyringAnswers() const { return m_keyring; }

    // The look at this system: the tools on the PATH, the notification server on the session bus.
    static Look real();
    // The keyring's look for the account `account` names at the moment (none: nothing to ask). The
    // key itself is never read, so a locked keyring is not asked to unlock at each showing.
    static KeyringLook keyringOf(VelmorKeyStore* keys, std::function<std::optional<std::string>()> account);
    // Whether a notification server is on the bus: one running, or one the bus starts on demand;
    // none when the bus does not answer.
    static std::optional<bool> noticeServerOn(const QDBusConnection& bus);

signals:
    void changed();

private:
    void start();
    void landed(Found found);
    void askKeyring();

    Look m_look;
    KeyringLook m_keyringLook;
    std::optional<Found> m_found;
    bool m_looking = false;
    bool m_again = false;
    std::optional<bool> m_keyring;
    bool m_keyringAsking = false;
    bool m_keyringAgain = false;
    // Shared with the worker: a result that lands after this object went is dropped.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velmor
