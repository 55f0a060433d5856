#pragma once
// The helper's chat side, composed at start-up once the shim door has opened: the chat host and
// the background work host, the closures that join them to the link host (which is made after
// them), and the two background tasks that push the work list: one on every change of the list,
// and the quiet loop that looks for pieces gone quiet at the moment the first working piece may
// (on the boot-time clock), and waits for a change while no piece works.
//
// The chat host and the work host are made by `Makers`; when one cannot be made the helper logs why
// and runs on without it, and the link host refuses its verbs.

#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "shared/core/Status.h"
#include "velmor_helper/base/HelperLog.h"
#include "velmor_helper/chat/ChatInput.h"
#include "velmor_helper/core/ChatOut.h"
#include "velmor_helper/core/WorkChanged.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/services/CardDesk.h"
#include "velmor_helper/services/ChatHost.h"
#include "velmor_helper/services/GuardBook.h"
#include "velmor_helper/services/WorkHost.h"
#include "velmor_helper/work/WorkInput.h"

namespace velmor {

class BootAlarm;
class HelperHost;
class PushHold;
class FileSnapshotStore;

class ChatSide {
public:
    static constexpr double kQuietPeriod = 60.0;

    struct Makers {
        std::function<Result<std::shared_ptr<ChatHost>>(const ChatInput&)> chat;
        std::function<Result<std::shared_ptr<WorkHost>>(const WorkInput&, std::shared_ptr<ChatHost>)> work;
        // The makers of this build: the chat host and the work host.
        static Makers built();
    };

    // Builds the chat host and, with one, the work host; logs each failure and goes on without.
    static ChatSide build(const ChatPlaces& places, const Makers& makers, std::shared_ptr<ShimDoor> door,
                          std::shared_ptr<GuardBook> book, std::shared_ptr<CardDesk> desk,
                          std::shared_ptr<HelperLog> log, std::shared_ptr<ChatOut> out,
                          std::shared_ptr<WorkChanged> workChanged, asio::any_io_executor executor = {},
                          std::shared_ptr<PushHold> hold = nullptr,
                          std::shared_ptr<FileSnapshotStore> snapshots = nullptr,
                          const FileCalls& files = {});

    // After the link host is made, with a work host: the work-list push on every change, and the
    // quiet loop. `quietPeriod` is how soon a look that could not be made is made again.
    void connect(const std::shared_ptr<HelperHost>& host, asio::any_io_executor executor,
                 double quietPeriod = kQuietPeriod);

    std::shared_ptr<ChatHost> chat;
    std::shared_ptr<WorkHost> work;

private:
    static asio::awaitable<void> quietLoop(std::weak_ptr<HelperHost> host, std::shared_ptr<WorkHost> workHost,
                                           std::shared_ptr<BootAlarm> alarm, double quietPeriod);

    std::shared_ptr<WorkChanged> m_workChanged;
};

}  // namespace velmor
