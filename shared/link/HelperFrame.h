#pragma once
// The one record that travels on the helper link and on the shim door, and its byte layout.
//
//   offset  length  content
//   0       4       L, unsigned 32-bit big-endian: the number of bytes that follow
//   4       32      the seal tag, only once the channel is sealed (FrameSeal)
//   4 / 36  rest    the body: one JSON object, UTF-8, keys sorted, "/" not escaped, no newline
//
// The body is at most 1 MiB; L is 1 to 1 MiB + 32. A sealed and an unsealed frame look alike on
// the wire: each side knows from its own channel whether a tag comes first. Plain value; any
// thread.

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "shared/link/WireResult.h"

namespace velmor {

struct HelperFrame {
    static constexpr std::size_t kLengthBytes = 4;
    static constexpr std::size_t kTagBytes = 32;
    static constexpr std::size_t kMaxBodyBytes = 1048576;
    static constexpr std::size_t kMaxFrameLength = kMaxBodyBytes + kTagBytes;
    // The link protocol version this system speaks.
    static constexpr std::int64_t kWireVersion = 2;

    std::string kind;
    std::optional<std::int64_t> id;
    std::optional<std::int64_t> wire;
    std::optional<std::string> nonce;
    std::optional<std::string> proof;
    std::optional<std::string> role;
    std::optional<std::string> session;
    std::optional<std::int32_t> pid;
    std::optional<std::string> executable;
    std::optional<std::string> verb;
    std::optional<bool> ok;
    std::optional<std::string> why;
    std::optional<double> uptime;
    std::optional<std::int64_t> shims;
    std::optional<std::string> payload;

    bool operator==(const HelperFrame&) const = default;

    // Absent fields are left out, never written as null.
    nlohmann::json toJson() const;
    // Unknown keys are ignored; a missing kind or a known key of the wrong type fails; null is
    // absent.
    static std::optional<HelperFrame> fromJson(const nlohmann::json& object);

    // The JSON body as sent; tooLarge when over kMaxBodyBytes.
    WireResult<std::string> body() const;
    // Decodes a received body; malformed when it is not a frame.
    static WireResult<HelperFrame> fromBody(std::string_view body);
};

}  // namespace velmor
