/*
 * Holds hook events between their arrival and their handling, in a lane for plain events and one
 * for cards. A card is held until every lower accept number has arrived or been released, and it
 * leaves with its session's earlier plain events. Plain events do not wait for gaps, but when
 * their lane grows too large, fold thins it out. Numbers that need no more work gather in
 * m_consumed and go out through takePlain.
 */
#include "Velmor/hookserver/HookBacklog.h"

#include <algorithm>
#include <utility>

namespace velmor {

void HookBacklog::arrived(std::uint64_t seq) {
    // Every number below m_handedBelow counts as arrived; later ones wait in m_handedAhead. With
    // the mark at 5, arrivals 7, 5 and 6 move it to 5, 6 and then 8.
    if (seq < m_handedBelow) return;  // released already
    m_handedAhead.insert(seq);
    advance();
}

void HookBacklog::advance() {
    while (!m_handedAhead.empty() && *m_handedAhead.begin() <= m_handedBelow) {
        // Numbers already under the mark, as after a release, are erased without raising it.
        if (*m_handedAhead.begin() == m_handedBelow) ++m_handedBelow;
        m_handedAhead.erase(m_handedAhead.begin());
    }
}

void HookBacklog::releaseCardsUpTo(std::uint64_t seq) {
    // The mark only rises, so releasing an older number has no effect.
    if (seq + 1 > m_handedBelow) m_handedBelow = seq + 1;
    advance();
}

std::optional<std::uint64_t> HookBacklog::waitingCard() const {
    if (m_cards.empty() || m_cards.begin()->first < m_handedBelow) return std::nullopt;
    return m_cards.begin()->first;
}

bool HookBacklog::ready() const {
    return !m_plain.empty() || !m_consumed.empty() ||
           (!m_cards.empty() && m_cards.begin()->first < m_handedBelow);
}

void HookBacklog::push(Item item) {
    // Counted before the kind is looked at, so that even an event with nothing to do closes the
    // gap that holds a card back.
    arrived(item.handed.seq);
    switch (item.kind) {
        case Kind::Nothing:
            m_consumed.push_back(item.handed.seq);
            return;
        case Kind::Card: {
            const std::uint64_t seq = item.handed.seq;
            m_cards.emplace(seq, std::move(item));
            return;
        }
        case Kind::Plain:
            m_plainBytes += item.bytes;
            m_plain.push_back(std::move(item));
            if (m_plain.size() > kMaxPlain || m_plainBytes > kMaxPlainBytes) fold();
            return;
    }
}

// Only marks the item, because fold still holds pointers into m_plain; its number is still handed
// out, without a job.
void HookBacklog::drop(Item& item) {
    m_consumed.push_back(item.handed.seq);
    m_plainBytes -= item.bytes;
    item.handed.job = nullptr;
    item.kind = Kind::Nothing;
    ++m_dropped;
    ++m_droppedTotal;
}

void HookBacklog::fold() {
    // Newest first by accept number: the first of each session and name is the one that stays.
    std::vector<Item*> bySeq;
    bySeq.reserve(m_plain.size());
    for (Item& item : m_plain) bySeq.push_back(&item);
    std::sort(bySeq.begin(), bySeq.end(),
              [](const Item* a, const Item* b) { return a->handed.seq > b->handed.seq; });
    std::set<std::pair<std::string, HookEvent::Name>> seen;
    std::size_t kept = 0, keptBytes = 0;
    for (Item* item : bySeq) {
        if (!seen.emplace(item->handed.session, item->name).second) {
            drop(*item);
            continue;
        }
        // Still too many sessions at once: the oldest go, so that the lane ends half full and the
        // next fold is a long way off.
        if (kept >= kMaxPlain / 2 || keptBytes + item->bytes > kMaxPlainBytes / 2) {
            drop(*item);
            continue;
        }
        ++kept;
        keptBytes += item->bytes;
    }
    // Erasing has to wait until here, as it would invalidate the pointers in bySeq.
    std::erase_if(m_plain, [](const Item& item) { return item.kind == Kind::Nothing; });
}

std::vector<HookBacklog::CardGroup> HookBacklog::takeCards() {
    std::vector<CardGroup> out;
    while (!m_cards.empty() && m_cards.begin()->first < m_handedBelow) {
        Item card = std::move(m_cards.begin()->second);
        m_cards.erase(m_cards.begin());
        CardGroup group;
        // Refers into card.handed, so it must not be used after the move below.
        const std::string& session = card.handed.session;
        for (Item& item : m_plain) {
            if (item.handed.seq < card.handed.seq && item.handed.session == session) {
                m_consumed.push_back(item.handed.seq);
                m_plainBytes -= item.bytes;
                group.before.push_back(std::move(item.handed));
                item.kind = Kind::Nothing;
            }
        }
        if (!group.before.empty())
            std::erase_if(m_plain, [](const Item& item) { return item.kind == Kind::Nothing; });
        // The lane is in arrival order, which can differ from the order of accept numbers.
        std::sort(group.before.begin(), group.before.end(),
                  [](const HookOrder::Handed& a, const HookOrder::Handed& b) { return a.seq < b.seq; });
        m_consumed.push_back(card.handed.seq);
        group.card = std::move(card.handed);
        out.push_back(std::move(group));
    }
    return out;
}

std::vector<HookOrder::Handed> HookBacklog::takePlain(std::size_t max) {
    std::vector<HookOrder::Handed> out;
    const std::size_t n = std::min(max, m_plain.size());
    out.reserve(n + m_consumed.size());
    for (std::size_t i = 0; i < n; ++i) {
        m_plainBytes -= m_plain.front().bytes;
        out.push_back(std::move(m_plain.front().handed));
        m_plain.pop_front();
    }
    // The limit applies to plain events only; all consumed numbers go out, each with a null job.
    for (std::uint64_t seq : m_consumed) out.push_back(HookOrder::Handed{seq, nullptr, true, {}});
    m_consumed.clear();
    return out;
}

std::vector<HookOrder::Handed> HookBacklog::takeAll() {
    std::vector<HookOrder::Handed> out = takePlain(m_plain.size());
    // Takes the cards even if numbers below them are still missing.
    for (auto& [seq, card] : m_cards) out.push_back(std::move(card.handed));
    m_cards.clear();
    return out;
}

std::uint64_t HookBacklog::takeDropped() {
    // Returns the drops since the last call and resets that count; m_droppedTotal keeps running.
    return std::exchange(m_dropped, 0);
}

}  // namespace velmor
