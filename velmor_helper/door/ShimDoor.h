#pragma once
// The helper's second listening socket, "shims.sock" in the shim folder (HelperPlaces). The short-lived
// sub-commands Claude Code starts for hosted sessions (the guard hook, the ask and door tool
// servers) reach the running helper here. For every hosted session the door issues a 32-byte key
// and writes it to a private key file ("keys/<session>"); a shim proves that key in the shim
// handshake, then asks one verb per request frame: "ping", "canary", "guard", "approve",
// "door-call". The work goes to the guard book, the card desk and the door service.
//
// Threads: one accept thread (asleep until a shim dials or close() ends its wait); one thread per
// proven connection while it reads or works, at most kMaxOpen connections at a time. An
// "approve" waiting for the person holds no thread: the connection is handed to the card desk,
// and its answer sends the reply and gives the connection a thread again. Issue, revoke and
// close on the caller's thread. Every thread the door starts is joined by close(), so none is
// still ending (and running its thread-local clean-up) once the door is closed.
// m_lock guards only the key map and the counters and is never held across a socket call or a
// service call.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "shared/agent/ShimHookup.h"
#include "shared/core/Status.h"
#include "shared/link/HelperChannel.h"
#include "shared/link/HelperListener.h"
#include "velmor_helper/base/HelperLog.h"
#include "velmor_helper/services/CardDesk.h"
#include "velmor_helper/services/DoorService.h"
#include "velmor_helper/services/GuardBook.h"

namespace velmor {

class ShimDoor : public std::enable_shared_from_this<ShimDoor> {
public:
    static constexpr int kMaxOpen = 64;
    static constexpr double kIdleSeconds = 30.0;
    static constexpr std::chrono::seconds kCloseWait{5};
    static constexpr const char* kSocketName = "shims.sock";

    static constexpr const char* kBadSession = "a session id is 32 hex characters";
    static constexpr const char* kSessionEnded = "the session ended";
    static constexpr const char* kNoGuard = "no guard for this session";
    static constexpr const char* kUnreadableTool = "Velmor could not read that tool call.";

    // Proves the folder and its "keys" folder, deletes every leftover key, binds the socket. The
    // services may be absent (guard book, desk); `doors` may be none: the door then makes its own door
    // service.
    static Result<std::shared_ptr<ShimDoor>> open(const std::string& folder, std::shared_ptr<HelperLog> log,
                                                  std::shared_ptr<GuardBook> guardBook,
                                                  std::shared_ptr<CardDesk> desk,
                                                  std::shared_ptr<DoorService> doors = nullptr);
    ~ShimDoor();

    // Starts the accept thread.
    void start();
    // A new key for a session id, written to its key file (fsynced, renamed, folder fsynced)
    // before it is held.
    Result<ShimHookup> issue(const std::string& session);
    // Forgets the key, deletes its file, closes the session's cards and drops its door scope.
    void revoke(const std::string& session);
    // Stops accepting, shuts every connection, revokes every key and waits for the door's threads
    // to end (at most kCloseWait for one still busy in a service call; that one is let go).
    void close();

    std::int64_t keyCount() const;
    std::int64_t provenCount() const;
    std::int64_t openCount() const;
    const std::string& folder() const { return m_folder; }
    std::string socketPath() const { return m_folder + "/" + kSocketName; }
    std::string keyPath(const std::string& session) const { return m_folder + "/keys/" + session; }
    DoorService& doors() { return *m_doors; }

    // Makes a private folder (0700, with its parents) or proves an existing one: reached without a
    // link, a folder, owned by this user; its mode is set to 0700.
    static Status ownFolder(const std::string& path);
    // 32 bytes of "0"-"9" and "a"-"f".
    static bool validSession(const std::string& session);

private:
    ShimDoor(std::string folder, std::shared_ptr<HelperListener> listener, std::shared_ptr<HelperLog> log,
             std::shared_ptr<GuardBook> guardBook, std::shared_ptr<CardDesk> desk,
             std::shared_ptr<DoorService> doors);

    void acceptLoop();
    // Runs work on a new thread the door keeps for close() to join; false once the door is closed.
    bool spawn(std::function<void()> work);
    // Both answer whether the connection went to a waiting card (else it has ended).
    bool serve(const std::shared_ptr<HelperChannel>& channel);
    bool serveFrom(const std::shared_ptr<HelperChannel>& channel, const std::string& session);
    // Closes a connection and counts it gone.
    void ended(const std::shared_ptr<HelperChannel>& channel);
    HelperFrame answer(const std::string& session, const HelperFrame& request);
    void forget(const std::string& session);

    // Constant after construction.
    const std::string m_folder;
    const std::shared_ptr<HelperListener> m_listener;
    const std::shared_ptr<HelperLog> m_log;
    const std::shared_ptr<GuardBook> m_guardBook;
    const std::shared_ptr<CardDesk> m_desk;
    const std::shared_ptr<DoorService> m_doors;

    // Guarded by m_lock.
    mutable std::mutex m_lock;
    std::map<std::string, SessionSecret> m_secrets;
    std::int64_t m_proven = 0;
    std::int64_t m_open = 0;
    bool m_started = false;
    bool m_closed = false;
    std::set<std::shared_ptr<HelperChannel>> m_channels;  // every open connection, parked ones too
    std::map<std::thread::id, std::thread> m_running;
    std::vector<std::thread> m_finished;  // work done, the thread still ending: joined at the next spawn
    std::condition_variable m_threadsChanged;
    std::thread m_acceptThread;
};

}  // namespace velmor
