#pragma once
// A value or a HelperWire::Failure: the result of every call of the link's transport, seal and
// handshakes. WireResult<void> is success or a failure.

#include "shared/core/Status.h"
#include "shared/link/HelperWire.h"

namespace velmor {

template <typename T>
using WireResult = Result<T, HelperWire::Failure>;

}  // namespace velmor
