#pragma once
// The chat records that cross the helper link, under the names the thread uses: the shared wire
// records of shared/chat, decoded once at the link's edge.

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "shared/chat/ChatActWire.h"
#include "shared/chat/ChatEventWire.h"
#include "shared/chat/ChatLineWire.h"
#include "shared/chat/ChatStepWire.h"
#include "shared/chat/ChatTurnWire.h"

namespace velmor {

using ChatTurnRecord = ChatTurnWire;
using ChatStepRecord = ChatStepWire;
using ChatActRecord = ChatActWire;
using ChatEventRecord = ChatEventWire;
using ChatLineRecord = ChatLineWire;

// The lines of a chat-lines reply's "lines" array; absent when one does not decode.
std::optional<std::vector<ChatLineRecord>> chatLinesFrom(const nlohmann::json& lines);

}  // namespace velmor
