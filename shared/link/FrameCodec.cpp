/*
 * Builds the bytes of one frame and takes them apart again. A reader first passes the four length
 * bytes to length, then hands that many following bytes to decode. With a seal, frames must be
 * decoded in the order they were encoded, because each tag depends on a counter.
 */
#include "shared/link/FrameCodec.h"

namespace velmor {

WireResult<std::string> FrameCodec::encode(const HelperFrame& frame, FrameSeal* seal) {
    auto body = frame.body();
    if (!body) return body.failure();
    // Size refusals come before sealNext, so a frame that is too large uses up no counter value.
    std::size_t framedSize = body->size() + (seal ? HelperFrame::kTagBytes : 0);
    if (framedSize > HelperFrame::kMaxFrameLength) return HelperWire::Failure::tooLarge();
    std::string out;
    out.reserve(HelperFrame::kLengthBytes + framedSize);
    auto length = static_cast<std::uint32_t>(framedSize);
    // The shifts are 24, 16, 8 and 0, so a length of 258 becomes 00 00 01 02.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(length >> (24 - 8 * i)));
    if (seal) out.append(bytesView(seal->sealNext(*body)));
    out.append(*body);
    return out;
}

WireResult<std::uint32_t> FrameCodec::length(const std::uint8_t header[HelperFrame::kLengthBytes]) {
    std::uint32_t length = std::uint32_t(header[0]) << 24 | std::uint32_t(header[1]) << 16 |
                           std::uint32_t(header[2]) << 8 | std::uint32_t(header[3]);
    if (length == 0 || length > HelperFrame::kMaxFrameLength) return HelperWire::Failure::tooLarge();
    return length;
}

WireResult<HelperFrame> FrameCodec::decode(std::string_view framed, FrameSeal* seal) {
    std::string_view body = framed;
    if (seal) {
        // The tag is checked before the JSON is parsed.
        auto opened = seal->open(framed);
        if (!opened) return opened.failure();
        body = *opened;
    }
    return HelperFrame::fromBody(body);
}

}  // namespace velmor
