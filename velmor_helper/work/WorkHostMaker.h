#pragma once
// Makes the helper's work host from the chat side's input: its journal in the helper folder, its
// pieces under the scratch folder, and each piece's session opened by the chat host.

#include <memory>

#include "shared/core/Status.h"
#include "velmor_helper/services/ChatHost.h"
#include "velmor_helper/services/WorkHost.h"
#include "velmor_helper/work/WorkInput.h"

namespace velmor::WorkHostMaker {

Result<std::shared_ptr<WorkHost>> make(const WorkInput& input, std::shared_ptr<ChatHost> chat);

}  // namespace velmor::WorkHostMaker
