#include "Velmor/chatview/VelmorDayItems.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "Velmor/chat/VelmorDayKeys.h"

namespace velmor {

std::string VelmorDayItem::identity() const {
    switch (kind) {
        case Kind::Entry:
            return "e-" + entry->id;
        case Kind::Note:
            return "n-" + note->id;
        case Kind::LiveUser:
            return "live-user";
        case Kind::LiveReply:
            return "live-reply";
        case Kind::Moment:
            return "t-" + moment->id;
    }
    return {};
}

namespace VelmorDayItems {

std::optional<std::chrono::system_clock::time_point> date(const std::string& time) {
    static std::unordered_map<std::string, std::optional<std::chrono::system_clock::time_point>> cache;
    auto it = cache.find(time);
    if (it != cache.end()) return it->second;
    if (cache.size() >= 4000) cache.clear();
    return cache[time] = VelmorDayKeys::internetTime(time);
}

std::vector<VelmorDayItem> items(const Input& in) {
    using K = VelmorDayItem::Kind;
    std::vector<VelmorDayItem> out;
    static const std::vector<VelmorNote> kNoNotes;
    static const std::set<std::string> kNone;
    static const std::vector<VelmorTimelineLine> kNoMoments;
    const auto& notes = in.notes ? *in.notes : kNoNotes;
    const auto& forgetting = in.forgetting ? *in.forgetting : kNone;
    const auto& loaded = in.loaded ? *in.loaded : kNone;
    const auto& moments = in.moments ? *in.moments : kNoMoments;
    const auto& entries = in.day->entries;

    // Cards by anchor, each group placed once, notices first.
    std::map<std::string, std::vector<const VelmorNote*>> byAnchor;
    for (const auto& n : notes)
        if (n.after) byAnchor[*n.after].push_back(&n);
    auto place = [&](const std::string& id) {
        auto it = byAnchor.find(id);
        if (it == byAnchor.end()) return;
        auto group = std::move(it->second);
        byAnchor.erase(it);
        std::stable_partition(group.begin(), group.end(), [](const VelmorNote* n) {
            return std::holds_alternative<VelmorNote::Notice>(n->kind);
        });
        for (const VelmorNote* n : group) out.push_back({K::Note, nullptr, n, nullptr});
    };

    // Live rows count on today only.
    const bool liveUser = in.today && in.liveUser;
    const bool liveReply = in.today && in.liveReply;
    const std::optional<std::string> liveMsg = in.today ? in.liveUserMsg : std::nullopt;

    // Lines some shown answer replies to.
    std::set<std::string> answered;
    for (const auto& e : entries)
        if (e.who != "user" && e.replyTo && !forgetting.count(e.id)) answered.insert(*e.replyTo);

    // Lines in order, moments before them by time.
    std::size_t nextMoment = 0;
    for (const auto& e : entries) {
        if (forgetting.count(e.id) || forgetting.count(e.replyTo.value_or(""))) continue;
        if (const auto at = date(e.time)) {
            while (nextMoment < moments.size() && moments[nextMoment].at < *at)
                out.push_back({K::Moment, nullptr, nullptr, &moments[nextMoment++]});
        }
        out.push_back({K::Entry, &e, nullptr, nullptr});
        if (e.who == "user") {
            if (answered.count(e.id)) continue;          // its cards follow the answer
            if (liveMsg == e.id && liveReply) continue;  // they follow the live reply
            place(e.id);
        } else {
            if (e.replyTo) place(*e.replyTo);
            place(e.id);
        }
    }

    // Today: the turn in progress, then its cards, then the loose ones.
    if (in.today) {
        if (liveUser) out.push_back({K::LiveUser, nullptr, nullptr, nullptr});
        if (liveReply) out.push_back({K::LiveReply, nullptr, nullptr, nullptr});
        if (liveMsg) place(*liveMsg);
        auto loose = [&](const VelmorNote& n) {
            if (!n.after) return true;
            if (loaded.count(*n.after) || *n.after == liveMsg.value_or("")) return false;
            const auto day = VelmorDayKeys::dayOf(*n.after);
            return !day || *day == in.todayKey;
        };
        // The turn's own cards first, where they stay once anchored to its lines; a card that
        // stood loose before the turn comes after them, not between the reply and its cards.
        static const std::vector<std::string> kNoTurn;
        const auto& turn = in.turnNotes ? *in.turnNotes : kNoTurn;
        auto ofTurn = [&](const VelmorNote& n) {
            return std::find(turn.begin(), turn.end(), n.id) != turn.end();
        };
        for (const auto& n : notes)
            if (ofTurn(n) && loose(n)) out.push_back({K::Note, nullptr, &n, nullptr});
        for (const auto& n : notes)
            if (!ofTurn(n) && loose(n)) out.push_back({K::Note, nullptr, &n, nullptr});
    }
    // Moments after every line.
    while (nextMoment < moments.size()) out.push_back({K::Moment, nullptr, nullptr, &moments[nextMoment++]});
    return out;
}

}  // namespace VelmorDayItems
}  // namespace velmor
