/*
 * Moves the health and version replies between their records and the frame's own optional fields,
 * and answers questions about verbs by name and about frame sizes. One list of member pairs per
 * record drives both writing and reading, so the two directions cannot drift apart.
 */
#include "shared/link/HelperVerbs.h"

namespace velmor::verbs {

namespace {

// A member carried in one of the frame's own fields rather than in the payload; the keys on the
// wire are the frame's.
template <typename R, typename M>
struct Carried {
    // The frame's side is optional and the record's is plain: writing always sets the field, while
    // reading has to test it first.
    std::optional<M> HelperFrame::*frame;
    M R::*member;
};

template <typename R, typename M>
constexpr Carried<R, M> carried(std::optional<M> HelperFrame::*frame, M R::*member) {
    return {frame, member};
}

// A member of HelperHealth without a pair here would not be sent, and the reader would see its
// default value.
constexpr auto kHealthCarried = std::tuple{
    carried(&HelperFrame::wire, &HelperHealth::wire), carried(&HelperFrame::pid, &HelperHealth::pid),
    carried(&HelperFrame::uptime, &HelperHealth::uptime), carried(&HelperFrame::shims, &HelperHealth::shims)};

constexpr auto kVersionCarried = std::tuple{carried(&HelperFrame::wire, &HelperVersion::wire),
                                            carried(&HelperFrame::executable, &HelperVersion::executable)};

template <typename R, typename List>
void writeCarried(const R& value, HelperFrame& frame, const List& list) {
    // Unpacks the list and runs one assignment per pair, in list order.
    std::apply([&](const auto&... one) { ((frame.*(one.frame) = value.*(one.member)), ...); }, list);
}

// Every carried field must be there.
template <typename R, typename List>
std::optional<R> readCarried(const HelperFrame& frame, const List& list) {
    R value{};
    const auto take = [&](const auto& one) {
        const auto& field = frame.*(one.frame);
        if (!field) return false;
        value.*(one.member) = *field;
        return true;
    };
    // The fold stops at the first missing field. The value may be partly filled by then, so it is
    // dropped instead of returned.
    bool all = std::apply([&](const auto&... one) { return (take(one) && ...); }, list);
    if (!all) return std::nullopt;
    return value;
}

}  // namespace

bool FrameCoding<HelperHealth>::write(const HelperHealth& health, HelperFrame& frame) {
    writeCarried(health, frame, kHealthCarried);
    return true;
}

std::optional<HelperHealth> FrameCoding<HelperHealth>::read(const HelperFrame& frame) {
    return readCarried<HelperHealth>(frame, kHealthCarried);
}

bool FrameCoding<HelperVersion>::write(const HelperVersion& version, HelperFrame& frame) {
    writeCarried(version, frame, kVersionCarried);
    return true;
}

std::optional<HelperVersion> FrameCoding<HelperVersion>::read(const HelperFrame& frame) {
    return readCarried<HelperVersion>(frame, kVersionCarried);
}

std::optional<Pace> paceOf(std::string_view name) {
    std::optional<Pace> found;
    // The walk cannot stop early, but the table's names are distinct, so at most one row sets the
    // result. "chat-turn" gives Slow and "cards" gives Quick; "chat", a push kind and no verb,
    // gives nothing.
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
