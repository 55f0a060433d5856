/*
 * Keeps keys in a map and lets tests choose failures through public flags. Each call settles its
 * result at once and defers only the callback with a zero timer, so flags changed afterwards do
 * not alter a pending answer, and a Qt event loop must run for it to arrive.
 */
#pragma once
// An in-memory key store for tests; answers on the next turn of the event loop like the keyring.

#include <QTimer>
#include <map>

#include "Velmor/runner/VelmorKeyStore.h"

namespace velmor::test {

class FakeKeyStore : public VelmorKeyStore {
public:
    std::map<std::string, std::string> items;
    bool failSaves = false;
    bool noKeyring = false;
    bool notOpened = false;  // locked or refused: items stay but cannot be read
    bool failRemoves = false;
    // Counted when the call is made, whatever its outcome.
    int saves = 0;
    int reads = 0;
    int looks = 0;

    void read(const std::string& account, std::function<void(VelmorKeyRead)> done) override {
        ++reads;
        VelmorKeyRead r;
        r.noKeyring = noKeyring;
        // A missing keyring takes precedence, so the two flags are never reported together.
        r.notOpened = notOpened && !noKeyring;
        auto it = items.find(account);
        if (!noKeyring && !notOpened && it != items.end()) r.key = it->second;
        QTimer::singleShot(0, [done, r] { done(r); });
    }
    // Reports only whether a keyring exists; a locked one still answers true.
    void look(const std::string&, std::function<void(bool)> done) override {
        ++looks;
        QTimer::singleShot(0, [done, answers = !noKeyring] { done(answers); });
    }
    void save(const std::string& account, const std::string& key,
              std::function<void(SaveOutcome)> done) override {
        ++saves;
        SaveOutcome outcome = noKeyring   ? SaveOutcome::NoKeyring
                              : failSaves ? SaveOutcome::Failed
                                          : SaveOutcome::Kept;
        if (outcome == SaveOutcome::Kept) items[account] = key;
        QTimer::singleShot(0, [done, outcome] { done(outcome); });
    }
    // Removing an account that has no key also succeeds.
    void remove(const std::string& account, std::function<void(bool)> done) override {
        const bool removed = !failRemoves && !noKeyring;
        if (removed) items.erase(account);
        QTimer::singleShot(0, [done, removed] { done(removed); });
    }
};

}  // namespace velmor::test
