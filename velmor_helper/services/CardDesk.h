#pragma once
// What the helper's core needs of the card desk: the approval cards waiting for the person. The
// desk is built elsewhere and reached through this interface; any thread.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "shared/cards/CardAnswerWire.h"
#include "shared/cards/CardFacts.h"
#include "shared/guard/ApproveReply.h"
#include "shared/guard/GuardRequest.h"

namespace velmor {

class CardDesk {
public:
    using Change = std::function<void(const std::vector<CardFacts>&)>;

    virtual ~CardDesk() = default;

    // Called with the open cards whenever they change; replaces any earlier callback.
    virtual void setOnChange(Change change) = 0;
    virtual std::vector<CardFacts> open() = 0;
    // False when no such card waits or the choice is not one it offers.
    virtual bool answer(const CardAnswerWire& answer) = 0;
    using Reply = std::function<void(ApproveReply)>;

    // Raises a card and blocks the calling thread until the person answers or the desk's wait
    // runs out. Never fails: refusals come back as allow false with the desk's sentence.
    virtual ApproveReply approve(const std::string& session, const GuardRequest& request) = 0;
    // The same without a waiting thread: `reply` hears the answer once, on whichever thread it
    // comes (this one, at once, for a call settled without a card). The plain form runs approve.
    virtual void ask(const std::string& session, const GuardRequest& request, Reply reply) {
        reply(approve(session, request));
    }
    // Drops the session's cards and wakes its blocked approve calls.
    virtual void closeSession(const std::string& session) = 0;
    // Seconds an approval waits for the person.
    virtual double wait() const = 0;

    // The longest leading part of `cards` whose push frame (verbs::CardsPush) has a body of at
    // most `limit` bytes. The "cards" reply carries the same list; its id and ok add a few bytes,
    // which a limit well inside the link's allows for.
    static std::vector<CardFacts> fitting(const std::vector<CardFacts>& cards, std::size_t limit);
};

}  // namespace velmor
