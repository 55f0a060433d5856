/*
 * Keeps the list of add-on switches in step with the helper. load replaces the rows with the
 * helper's list; flip shows a change at once, sends it, and loads again whatever the answer, so a
 * refused change is put back by the helper's own list. The callbacks hold a weak pointer to
 * m_alive and do nothing once the model is gone.
 */
#include "Velmor/chat/VelmorAddOnSwitches.h"

#include <nlohmann/json.hpp>

#include "Velmor/chat/ChatHelperLink.h"

namespace velmor {

VelmorAddOnSwitches::VelmorAddOnSwitches(ChatHelperLink& link, QObject* parent)
    : QObject(parent), m_link(link) {}

VelmorAddOnSwitches::~VelmorAddOnSwitches() {
    *m_alive = false;
}

// The failed fetch comes first, since the rows may then be old or empty; "none yet" is said only
// after a fetch that worked.
std::optional<std::string> VelmorAddOnSwitches::statusLine() const {
    if (m_unreachable) return std::string(kUnreachable);
    if (m_loaded && m_servers.empty()) return std::string(kNoneYet);
    return std::nullopt;
}

void VelmorAddOnSwitches::load() {
    std::weak_ptr<bool> alive = m_alive;
    m_link.servers([this, alive](std::optional<std::vector<ServerSwitchWire>> list) {
        if (alive.expired()) return;
        if (list) {
            m_servers.clear();
            for (const auto& s : *list) m_servers.push_back({s.server, s.askEachCall});
            m_unreachable = false;
        } else {
            // The earlier rows stay, and only the flag tells that they could not be fetched again.
            m_unreachable = true;
        }
        m_loaded = true;
        emit changed();
    });
}

void VelmorAddOnSwitches::flip(const std::string& server, bool askEachCall) {
    for (auto& s : m_servers) {
        if (s.server == server) {
            s.askEachCall = askEachCall;
            break;
        }
    }
    // The server stays busy until the helper answers, yes or no.
    m_busy.insert(server);
    m_failed.reset();
    emit changed();
    std::weak_ptr<bool> alive = m_alive;
    m_link.serverSwitch(ServerSwitchWire{server, askEachCall}, [this, alive, server](bool taken) {
        if (alive.expired()) return;
        m_busy.erase(server);
        // load does not touch m_failed, so the sentence outlives the reload below and stays until
        // the next flip.
        if (!taken) m_failed = kNotTaken;
        emit changed();
        load();
    });
}

}  // namespace velmor
