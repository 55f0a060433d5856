#pragma once
// What the hook readers handed over and the main thread has not taken yet, in two lanes: the
// messages that carry a card (a permission request, a question) and every other one. A card is
// taken before anything plain, together with the plain events of its own session that were
// accepted before it, so a session's state never steps back while the card jumps the queue.
// Cards keep their accept order among themselves: one is taken only once every number below it
// has been handed over (read, in either lane), or when the server gives up waiting for a number
// (releaseCardsUpTo), as the accept order skips a number after its gap.
//
// The plain lane is bounded. When it is full, the newest event of each session and event name is
// kept and the older ones of the same session and name are dropped (the board only keeps the
// latest state anyway); if that is not enough, the oldest events go until the lane is half full.
// A dropped event's number is handed on as consumed, so the accept order never waits for it.
//
// Not thread-safe: the hook server holds its own lock around it.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/hookserver/HookOrder.h"
#include "shared/hook/HookEvent.h"

namespace velmor {

class HookBacklog {
public:
    // At 2,000 events a second the main thread takes a batch per turn of its loop; this much is
    // a couple of seconds of burst, and with the byte cap keeps the backlog at a few megabytes
    // whatever the flood (a message may be up to 1 MiB, so the count alone would not do).
    static constexpr std::size_t kMaxPlain = 4096;
    static constexpr std::size_t kMaxPlainBytes = std::size_t(32) << 20;

    enum class Kind { Card, Plain, Nothing };
    struct Item {
        HookOrder::Handed handed;
        Kind kind = Kind::Plain;
        HookEvent::Name name = HookEvent::Name::Other;
        std::size_t bytes = 0;
    };
    // A card and the older plain events of its session still in the backlog, in number order.
    struct CardGroup {
        std::vector<HookOrder::Handed> before;
        HookOrder::Handed card;
    };

    void push(Item item);
    // The cards that may run now, in accept order.
    std::vector<CardGroup> takeCards();
    // The oldest card still waiting for a number below it to be handed over.
    std::optional<std::uint64_t> waitingCard() const;
    // Stops waiting for the numbers below `seq` + 1: they count as handed over.
    void releaseCardsUpTo(std::uint64_t seq);
    // Up to `max` plain events, oldest hand-over first, and every consumed number since the last take.
    std::vector<HookOrder::Handed> takePlain(std::size_t max);
    // Everything left, cards included (quit).
    std::vector<HookOrder::Handed> takeAll();
    // Events dropped by the bound since the last call.
    std::uint64_t takeDropped();

    bool empty() const { return m_cards.empty() && m_plain.empty() && m_consumed.empty(); }
    // Something to take now (a card that still waits for its turn is not).
    bool ready() const;
    std::size_t plainCount() const { return m_plain.size(); }
    std::size_t plainBytes() const { return m_plainBytes; }
    std::uint64_t droppedTotal() const { return m_droppedTotal; }

private:
    void fold();
    void drop(Item& item);
    void arrived(std::uint64_t seq);
    void advance();

    // By number; those below m_handedBelow may run.
    std::map<std::uint64_t, Item> m_cards;
    // Every number below this one has been handed over; those above it that have are in the set.
    std::uint64_t m_handedBelow = 0;
    std::set<std::uint64_t> m_handedAhead;
    std::deque<Item> m_plain;
    std::size_t m_plainBytes = 0;
    // Numbers whose message is gone (dropped, unreadable, or run ahead with a card).
    std::vector<std::uint64_t> m_consumed;
    std::uint64_t m_dropped = 0;
    std::uint64_t m_droppedTotal = 0;
};

}  // namespace velmor
