#pragma once
// What the helper's chat host is made from: the places of this helper, the services start-up
// built before it, and the fixed waits and limits of the runs it hosts. Filled once by the chat
// side at start-up and handed to the chat host's maker. A plain value.

#include <asio/any_io_executor.hpp>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shared/chat/ChatEventWire.h"
#include "shared/files/PrivateFiles.h"
#include "velmor_helper/base/HelperLog.h"
#include "velmor_helper/door/ShimDoor.h"
#include "velmor_helper/services/CardDesk.h"
#include "velmor_helper/services/GuardBook.h"

namespace velmor {

class PushHold;
class FileSnapshotStore;

struct ChatPlaces {
    std::string home;         // HOME: where Claude Code is looked for
    std::string accountHome;  // the account's own home: the chat's scratch and held pushes
    std::string helperFolder;
    std::string socketPath;
    std::string me;
    double cardWait = 180.0;
    // The places no hosted session may reach besides the helper folder (the sockets' folder, the
    // application's data and settings).
    std::vector<std::string> denied{};
};

struct ChatInput {
    static constexpr double kCanaryWait = 5.0;
    static constexpr double kHandsWait = 60.0;
    static constexpr double kTalkTime = 600.0;
    static constexpr double kActTime = 1800.0;
    static constexpr const char* kCanaryFolder = "/tmp";
    static constexpr const char* kPromptTool = "mcp__velmor-ask__approve";

    ChatPlaces places;
    std::shared_ptr<ShimDoor> door;
    std::shared_ptr<GuardBook> book;
    std::shared_ptr<CardDesk> desk;
    std::shared_ptr<HelperLog> log;
    std::function<void(const ChatEventWire&)> push;  // the chat push, through ChatOut
    asio::any_io_executor executor;                  // where turns and sessions run
    std::shared_ptr<PushHold> hold;                  // absent without a hold folder
    std::shared_ptr<FileSnapshotStore> snapshots;    // the guard book's safety copies
    FileCalls files;                                 // the file calls of every store the chat keeps
};

}  // namespace velmor
