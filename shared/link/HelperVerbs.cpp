#include "shared/link/HelperVerbs.h"

namespace velmor::verbs {

bool FrameCoding<HelperHealth>::write(const HelperHealth& health, HelperFrame& frame) {
    frame.wire = health.wire;
    frame.pid = health.pid;
    frame.uptime = health.uptime;
    frame.shims = health.shims;
    return true;
}

std::optional<HelperHealth> FrameCoding<HelperHealth>::read(const HelperFrame& frame) {
    if (!frame.wire || !frame.pid || !frame.uptime || !frame.shims) return std::nullopt;
    return HelperHealth{*frame.wire, *frame.pid, *frame.uptime, *frame.shims};
}

bool FrameCoding<HelperVersion>::write(const HelperVersion& version, HelperFrame& frame) {
    frame.wire = version.wire;
    frame.executable = version.executable;
    return true;
}

std::optional<HelperVersion> FrameCoding<HelperVersion>::read(const HelperFrame& frame) {
    if (!frame.wire || !frame.executable) return std::nullopt;
    return HelperVersion{*frame.wire, *frame.executable};
}

std::optional<Pace> paceOf(std::string_view name) {
    std::optional<Pace> found;
    forEach([&]<typename V>() {
        if (V::name == name) found = V::pace;
    });
    return found;
}

std::optional<std::size_t> bodyBytes(const std::optional<HelperFrame>& frame) {
    if (!frame) return std::nullopt;
    auto body = frame->body();
    if (!body) return std::nullopt;
    return body.value().size();
}

Status unreadableRequest(std::string_view name) {
    return Status::invalid("the request of \"" + std::string(name) + "\" could not be read");
}

Status unreadableReply(std::string_view name) {
    return Status::invalid("the reply to \"" + std::string(name) + "\" could not be read");
}

}  // namespace velmor::verbs
