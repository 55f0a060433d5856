#pragma once
// Turning a HelperFrame into the bytes of one frame and back, with or without a seal (layout in
// HelperFrame.h). Pure apart from the seal's counters; the channel and the benchmark use it, and
// the fuzz test feeds it arbitrary bytes.

#include <cstdint>
#include <string>
#include <string_view>

#include "shared/link/FrameSeal.h"
#include "shared/link/HelperFrame.h"

namespace velmor {

class FrameCodec {
public:
    // Length, tag (when sealed) and body; tooLarge when the body is over 1 MiB. Sealing moves the
    // seal's send counter on.
    static WireResult<std::string> encode(const HelperFrame& frame, FrameSeal* seal);
    // The length field; tooLarge for 0 or more than 1 MiB + 32.
    static WireResult<std::uint32_t> length(const std::uint8_t header[HelperFrame::kLengthBytes]);
    // The L bytes after the length: proofFailed for a bad tag, malformed for a body that is not a
    // frame.
    static WireResult<HelperFrame> decode(std::string_view framed, FrameSeal* seal);
};

}  // namespace velmor
