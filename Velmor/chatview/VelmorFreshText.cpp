/*
 * Tells whether a paragraph key is being asked about for the first time, using one shared record
 * that covers a single reply.
 */
#include "Velmor/chatview/VelmorFreshText.h"

#include <optional>
#include <set>

namespace velmor::VelmorFreshText {
namespace {

struct Seen {
    std::set<std::string> keys;
    std::optional<std::string> reply;
};

Seen& freshSeen() {
    static Seen seen;
    return seen;
}

}  // namespace

bool isNew(const std::string& key) {
    Seen& s = freshSeen();
    const std::string prefix = key.substr(0, kReplyPrefix);
    // An unset reply differs from every prefix, so the first call also starts the record.
    if (s.reply != prefix) {
        s.keys.clear();
        s.reply = prefix;
    }
    return s.keys.insert(key).second;
}

}  // namespace velmor::VelmorFreshText
