#pragma once
// The helper's parts the chat host works through: the executor its coroutines run on, the shim
// door, the guard book, the card desk, the door service, the snapshot store, the log, the file
// calls of its stores, and where its events go to the application. Constant once the host is made.

#include <asio/any_io_executor.hpp>
#include <functional>
#include <memory>

#include "shared/chat/ChatEventWire.h"
#include "shared/files/PrivateFiles.h"
#include "velmor_helper/base/HelperLog.h"

namespace velmor {

class ShimDoor;
class SessionGuardBook;
class ApprovalCardDesk;
class ScopedDoorService;
class FileSnapshotStore;

struct ChatServices {
    using Push = std::function<void(const ChatEventWire&)>;

    asio::any_io_executor executor;
    std::shared_ptr<ShimDoor> shims;
    std::shared_ptr<SessionGuardBook> book;
    std::shared_ptr<ApprovalCardDesk> desk;
    std::shared_ptr<ScopedDoorService> doors;
    std::shared_ptr<FileSnapshotStore> snapshots;  // the guard book's store; undo needs it
    std::shared_ptr<HelperLog> log;
    // The file calls of the chat record, the kept words and the replaced marks.
    FileCalls files{};
    Push push;

    void say(const std::string& line) const {
        if (log) log->say(line);
    }
};

}  // namespace velmor
