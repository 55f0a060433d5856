/*
 * Sends each work verb over the helper link and turns whatever comes back into a typed reply or
 * one sentence for the person. The LinkWorkHelper methods only pick the verb and hand over to
 * ask(), which checks the link state, makes the call and maps each kind of failure to its words.
 */
#include "Velmor/schedule/WorkHelperLink.h"

#include "Velmor/link/VelmorHelperLink.h"
#include "shared/agent/TerminalCommand.h"

namespace velmor {

namespace {

using Failure = VelmorHelperLink::CallFailure;

template <typename Reply>
Reply given(Reply reply) {
    return reply;
}
// Overload resolution prefers this plain function to the template, so a verb answering
// verbs::Nothing completes with Taken while other replies pass through unchanged.
WorkHelperLink::Taken given(verbs::Nothing) {
    return {};
}

// One work verb through the table. `unread` is the sentence for an ok reply that does not read.
template <typename V, typename Reply>
void ask(VelmorHelperLink& link, const typename V::Request& request, WorkHelperLink::Done<Reply> done,
         const char* unread = LinkWorkHelper::kNotDone) {
    // An unpaired link answers at once, before ask() returns, so a caller must be ready for done
    // to run inside its own call.
    if (link.state().kind != HelperLinkState::Kind::Paired)
        return done(std::string(VelmorHelperLink::kNotRunning));
    link.call<V>(request,
                 [done = std::move(done), unread](VelmorHelperLink::CallResult<typename V::Reply> reply) {
                     if (reply) return done(given(std::move(reply.value())));
                     switch (reply.failure().kind) {
                         case Failure::Kind::Link:
                             return done(std::string(VelmorHelperLink::kNoAnswer));
                         case Failure::Kind::Refused:
                             // A refusal keeps the helper's own sentence; an empty one falls back
                             // to kNotDone, so the person never gets a blank line.
                             return done(reply.failure().why.empty() ? std::string(LinkWorkHelper::kNotDone)
                                                                     : reply.failure().why);
                         case Failure::Kind::Unreadable:
                             return done(std::string(unread));
                     }
                 });
}

}  // namespace

void LinkWorkHelper::check(const WorkCheckWire& check, Done<WorkPlanWire> done) {
    ask<verbs::WorkCheck>(m_link, check, std::move(done));
}

void LinkWorkHelper::start(const WorkStartWire& start, Done<Taken> done) {
    ask<verbs::WorkStart>(m_link, start, std::move(done));
}

void LinkWorkHelper::list(Done<WorkListWire> done) {
    ask<verbs::WorkList>(m_link, {}, std::move(done));
}

void LinkWorkHelper::drive(const WorkPieceWire& piece, bool again, Done<WorkDriveWire> done) {
    // kNoTerminal covers only an ok reply that does not read; a refusal without a reason still
    // says kNotDone.
    if (again)
        ask<verbs::WorkReopen>(m_link, piece, std::move(done), TerminalCommand::kNoTerminal);
    else
        ask<verbs::WorkDrive>(m_link, piece, std::move(done), TerminalCommand::kNoTerminal);
}

void LinkWorkHelper::looked(const WorkPieceWire& piece, Done<Taken> done) {
    ask<verbs::WorkLooked>(m_link, piece, std::move(done));
}

void LinkWorkHelper::fresh(Done<Taken> done) {
    ask<verbs::WorkFresh>(m_link, {}, std::move(done));
}

}  // namespace velmor
