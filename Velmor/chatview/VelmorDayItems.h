#pragma once
// One day of the chat as one ordered list: its lines, each followed by the cards anchored to it
// (or to the line it answers), the application's timeline moments placed by time, and on today
// the turn in progress and the cards anchored nowhere shown. Pure; main thread.

#include <chrono>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/chat/VelmorNote.h"
#include "Velmor/chat/VelmorThread.h"
#include "Velmor/summary/VelmorTimelineLine.h"

namespace velmor {

struct VelmorDayItem {
    enum class Kind { Entry, Note, LiveUser, LiveReply, Moment };
    Kind kind;
    const VelmorEntry* entry = nullptr;
    const VelmorNote* note = nullptr;
    const VelmorTimelineLine* moment = nullptr;
    // "e-", "n-" or "t-" and the record's id; "live-user", "live-reply".
    std::string identity() const;
};

namespace VelmorDayItems {

struct Input {
    const VelmorThreadDay* day = nullptr;
    bool today = false;
    std::string todayKey;
    const std::vector<VelmorNote>* notes = nullptr;
    // The ids of the cards the turn in progress (or not yet settled) made: on today they follow
    // its reply, before the cards anchored nowhere.
    const std::vector<std::string>* turnNotes = nullptr;
    const std::set<std::string>* forgetting = nullptr;
    // Every line id of every loaded day.
    const std::set<std::string>* loaded = nullptr;
    // The turn in progress: its recorded user line, and whether its user message and reply show.
    std::optional<std::string> liveUserMsg;
    bool liveUser = false, liveReply = false;
    const std::vector<VelmorTimelineLine>* moments = nullptr;
};

std::vector<VelmorDayItem> items(const Input& in);

// The cached reading of a line's time; unreadable texts are remembered as such. Past 4,000
// texts the cache starts again.
std::optional<std::chrono::system_clock::time_point> date(const std::string& time);

}  // namespace VelmorDayItems
}  // namespace velmor
