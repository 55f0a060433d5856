#pragma once
// API keys in the desktop keyring (Secret Service or KWallet) through QtKeychain: service
// "Velmor AI key", one item per provider. The insecure fallback stays off: without a keyring the
// key is refused, never written anywhere else. No key or part of one is ever logged. What the bus
// is asked besides the jobs is asked asynchronously: a hung keyring never holds the main thread.

#include <QObject>

#include "Velmor/runner/VelmorKeyStore.h"

namespace velmor {

class VelmorKeychain : public QObject, public VelmorKeyStore {
    Q_OBJECT
public:
    static constexpr const char* kService = "Velmor AI key";

    explicit VelmorKeychain(std::function<void(const std::string&)> log = {}, QObject* parent = nullptr);

    void read(const std::string& account, std::function<void(VelmorKeyRead)> done) override;
    // A Secret Service search for the item's attributes, which neither opens nor unlocks it, else
    // whether a keyring owns its name on the bus. Never waits on the main thread.
    void look(const std::string& account, std::function<void(bool answers)> done) override;
    void save(const std::string& account, const std::string& key,
              std::function<void(SaveOutcome)> done) override;
    void remove(const std::string& account, std::function<void(bool removed)> done) override;

    // What the session bus showed once a job failed: whether a keyring owns its name there, and
    // whether it lists this account's item as locked.
    struct BusView {
        bool keyringOnBus = false;
        bool lockedItem = false;
    };

    // What a finished read job means, from its error code (QKeychain::Error), data and the bus.
    static VelmorKeyRead readOutcome(int error, const QByteArray& data, const BusView& bus);

private:
    std::function<void(const std::string&)> m_log;
};

}  // namespace velmor
