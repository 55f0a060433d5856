/*
 * Converts a frame to JSON text and back through one field table that writing and reading share.
 * Sending runs from body through toJson to wire::encode; receiving runs from fromBody through
 * parseObject to fromJson. Failures come back as tooLarge or malformed.
 */
#include "shared/link/HelperFrame.h"

#include "shared/json/RecordCoding.h"
#include "shared/json/WireJson.h"

namespace velmor {

namespace {

// Each entry ties a JSON key to a member. A new member needs an entry here, or it is neither sent
// nor read although operator== still compares it. Changing a key string changes the wire format.
constexpr auto kFrameFields = std::tuple{record::field("kind", &HelperFrame::kind),
                                         record::field("id", &HelperFrame::id),
                                         record::field("wire", &HelperFrame::wire),
                                         record::field("nonce", &HelperFrame::nonce),
                                         record::field("proof", &HelperFrame::proof),
                                         record::field("role", &HelperFrame::role),
                                         record::field("session", &HelperFrame::session),
                                         record::field("pid", &HelperFrame::pid),
                                         record::field("executable", &HelperFrame::executable),
                                         record::field("verb", &HelperFrame::verb),
                                         record::field("ok", &HelperFrame::ok),
                                         record::field("why", &HelperFrame::why),
                                         record::field("uptime", &HelperFrame::uptime),
                                         record::field("shims", &HelperFrame::shims),
                                         record::field("payload", &HelperFrame::payload)};

}  // namespace

nlohmann::json HelperFrame::toJson() const {
    return record::write(*this, kFrameFields);
}

std::optional<HelperFrame> HelperFrame::fromJson(const nlohmann::json& object) {
    return record::read<HelperFrame>(object, kFrameFields);
}

WireResult<std::string> HelperFrame::body() const {
    std::string text = wire::encode(toJson());
    // The limit applies to the encoded bytes, escapes included: a quote inside payload takes two,
    // so a payload below the limit can still be refused.
    if (text.size() > kMaxBodyBytes) return HelperWire::Failure::tooLarge();
    return text;
}

WireResult<HelperFrame> HelperFrame::fromBody(std::string_view body) {
    // The default depth limit of 64 applies. Brackets inside the payload string do not count
    // towards it.
    auto parsed = wire::parseObject(body);
    if (!parsed) return HelperWire::Failure::malformed();
    auto frame = fromJson(parsed.value());
    if (!frame) return HelperWire::Failure::malformed();
    return std::move(*frame);
}

}  // namespace velmor
