/*
 * Puts the chat's requests to the helper over the link and turns each typed result into the plain
 * values the chat uses. Most requests first check that the link is paired and, if not, answer
 * through `done` before they return; otherwise `done` is called from the link's reply. Callers
 * must therefore be ready for `done` to run inside their own call.
 */
#include "Velmor/chat/ChatHelperLink.h"

#include <QPointer>
#include <QTimer>

#include "Velmor/link/VelmorHelperLink.h"

namespace velmor {

namespace {
template <typename Reply>
using Call = VelmorHelperLink::CallResult<Reply>;
using Failure = VelmorHelperLink::CallFailure;
}  // namespace

HelperLinkState::Kind LinkChatHelper::state() const {
    return m_link.state().kind;
}
void LinkChatHelper::start() {
    m_link.start();
}
double LinkChatHelper::pairWait() const {
    return m_link.pairWait();
}
// An empty optional means the helper took the turn; a string is the sentence to show. Only a
// refusal carries the helper's own reason, with a stock sentence when that is empty; other
// failures read as no answer.
void LinkChatHelper::chatTurn(const ChatTurnWire& turn,
                              std::function<void(std::optional<std::string>)> done) {
    if (state() != HelperLinkState::Kind::Paired) return done(std::string(VelmorHelperLink::kNotRunning));
    m_link.call<verbs::ChatTurn>(turn, [done = std::move(done)](Call<verbs::Nothing> taken) {
        if (taken) return done(std::nullopt);
        if (taken.failure().kind != Failure::Kind::Refused)
            return done(std::string(VelmorHelperLink::kNoAnswer));
        done(taken.failure().why.empty() ? "The helper did not take that message." : taken.failure().why);
    });
}

void LinkChatHelper::chatStop(const std::string& talk, bool handedOff) {
    // After what the caller does now: a stop never overtakes the turn it ends.
    QPointer<VelmorHelperLink> link(&m_link);
    // Copied by value, since `talk` is a reference that may be gone when the timer fires.
    ChatStopWire stop{talk, handedOff};
    // A zero timer runs on the next pass of the event loop, so a chatTurn() made in the same pass
    // is handed to the link first. The reply is dropped: the caller is not told whether the stop
    // arrived.
    QTimer::singleShot(0, &m_link, [link, stop] {
        if (link) link->call<verbs::ChatStop>(stop, [](const Call<verbs::Nothing>&) {});
    });
}

void LinkChatHelper::chatLines(const std::string& talk,
                               std::function<void(std::optional<std::vector<ChatLineWire>>)> done) {
    if (state() != HelperLinkState::Kind::Paired) return done(std::nullopt);
    // The stop's wire type serves here only to carry the talk's name, with the hand-over field
    // left unset.
    m_link.call<verbs::ChatLines>(ChatStopWire{talk, std::nullopt},
                                  [done = std::move(done)](Call<ChatLinesWire> lines) {
                                      // No value means the lines could not be had, which differs
                                      // from an empty list, a talk without lines.
                                      if (!lines) return done(std::nullopt);
                                      done(std::move(lines.value().lines));
                                  });
}

void LinkChatHelper::chatForget(const std::string& talk, const std::vector<std::string>& ids,
                                std::function<void(std::optional<ChatForgotWire>)> done) {
    if (state() != HelperLinkState::Kind::Paired) return done(std::nullopt);
    m_link.call<verbs::ChatForget>(ChatForgetWire{talk, ids},
                                   [done = std::move(done)](Call<ChatForgotWire> forgot) {
                                       if (!forgot) return done(std::nullopt);
                                       done(std::move(forgot.value()));
                                   });
}

// False covers an unpaired link, a refusal and a lost reply alike.
void LinkChatHelper::chatReplaced(const ChatReplacedWire& replaced, std::function<void(bool)> done) {
    if (state() != HelperLinkState::Kind::Paired) return done(false);
    m_link.call<verbs::ChatReplaced>(
        replaced, [done = std::move(done)](Call<verbs::Nothing> marked) { done(marked.isOk()); });
}

// Unlike the chat requests, this one and serverSwitch() do not check for pairing and leave an
// unready link to the call itself.
void LinkChatHelper::servers(std::function<void(std::optional<std::vector<ServerSwitchWire>>)> done) {
    m_link.call<verbs::Servers>({}, [done = std::move(done)](Call<ServerSwitchList> list) {
        if (!list) return done(std::nullopt);
        done(std::move(list.value().servers));
    });
}

void LinkChatHelper::serverSwitch(const ServerSwitchWire& change, std::function<void(bool)> done) {
    m_link.call<verbs::ServerSwitch>(
        change, [done = std::move(done)](Call<verbs::Nothing> taken) { done(taken.isOk()); });
}

// Unpaired is false without asking. Otherwise only a failure of the link itself counts as the
// helper being away.
void LinkChatHelper::ping(std::function<void(bool)> done) {
    if (state() != HelperLinkState::Kind::Paired) return done(false);
    m_link.call<verbs::Health>({}, [done = std::move(done)](Call<verbs::HelperHealth> health) {
        // A refusal is an answer too: the helper is there.
        done(health || health.failure().kind != Failure::Kind::Link);
    });
}

std::uint64_t LinkChatHelper::heard() const {
    return m_link.heard();
}

}  // namespace velmor
