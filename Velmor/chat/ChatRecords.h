#pragma once
// The chat records that cross the helper link, under the names the thread uses: the shared wire
// records of shared/chat, decoded once at the link's edge.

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

}  // namespace velmor
