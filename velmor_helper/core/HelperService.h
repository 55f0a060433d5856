#pragma once
// `velmor-helper run --socket PATH [--orphan-wait SECONDS]`: the long-lived helper. In a fixed
// order it reads the launch secret (within 10 s), opens its log, makes the helper folder private,
// takes the single-instance lock, clears runs an earlier helper left, builds the guard and card
// services and the shim door, has the chat side built, makes the link host and runs it on the
// main thread until it ends, then shuts the services down within bounded waits and exits 0.
// SIGTERM ends the link host as a "stop" would, so the same shut-down runs.

#include <asio/any_io_executor.hpp>
#include <memory>
#include <optional>
#include <string>

#include "shared/files/PrivateFiles.h"
#include "velmor_helper/base/HelperLog.h"
#include "velmor_helper/core/ChatSide.h"
#include "velmor_helper/core/HelperProcess.h"
#include "velmor_helper/services/CardDesk.h"
#include "velmor_helper/services/DoorService.h"
#include "velmor_helper/services/GuardBook.h"
#include "velmor_helper/services/ProjectStore.h"

namespace velmor {

class PushHold;
class FileSnapshotStore;

class HelperService {
public:
    static constexpr double kSecretWait = 10.0;
    static constexpr std::size_t kMaxSecretLine = 4096;
    static constexpr double kCardWait = 180.0;
    static constexpr double kRetry = 0.5;
    static constexpr double kStopWait = 15.0;
    // From its SIGTERM to its exit an earlier helper may finish the request in hand (4.8 s at
    // most), stop the chat and the work hosts (kStopWait each) and close its door.
    static constexpr double kShutDownBudget = 5.0 + 2 * kStopWait + 2.0;
    // A newer helper waits for the lock through an earlier one's whole shut-down, after asking it
    // to stop (HelperLock::kSignalAfter), or it would exit and cost the application a start.
    static constexpr double kLockWait = 2.0 + kShutDownBudget + 3.0;
    static constexpr double kDefaultOrphanWait = 60.0;

    // The guard and card services start-up builds; each may be absent in this build.
    struct Services {
        std::shared_ptr<GuardBook> book;
        std::shared_ptr<ProjectStore> store;
        std::shared_ptr<CardDesk> desk;
        std::shared_ptr<DoorService> doors;
        std::shared_ptr<FileSnapshotStore> snapshots;  // the guard book's safety copies, and undo
        ChatSide::Makers chat = ChatSide::Makers::built();
        // Made at start-up beside the desk; the chat host opens each acting session's folder in it.
        std::shared_ptr<PushHold> hold;
        // The file calls of the chat's stores (its record, the kept words, the hosted sessions'
        // list, the work journal): the system's own here; tests hand failing ones.
        FileCalls files;
        // The services of this build, made for the helper folder; `log` hears a projects.json
        // that had to be moved aside. `accountHome` holds the chat's scratch folder, whose projects
        // always get a plain copy. The desk's waits run on `executor`, or on a thread of its own.
        static Services forFolder(const std::string& helperFolder, const std::string& accountHome,
                                  std::shared_ptr<HelperLog> log = nullptr,
                                  std::optional<asio::any_io_executor> executor = std::nullopt);
    };

    // Never returns: exits 0, 1 or 2.
    [[noreturn]] static void run(const HelperProcess& process, const std::string& socketPath);

    // One line from `fd` within `seconds`, without its line end; nothing at end of input before
    // any byte, after the wait, or past `maxBytes` without a line end.
    static std::optional<std::string> readLine(int fd, double seconds, std::size_t maxBytes = kMaxSecretLine);
    // `--orphan-wait` as seconds; 60 when absent or not a number.
    static double orphanWait(const std::vector<std::string>& argv);
    // What the chat says when the shims' socket path is too long for a socket.
    static std::string chatCannotStart(const std::string& shimSocket);
    // HOME, else the system's home for this process; resolved with realpath when that works.
    static std::string home();
    // The real user's home from the user database, resolved; `home` when there is none.
    static std::string accountHome(const std::string& home);
};

}  // namespace velmor
