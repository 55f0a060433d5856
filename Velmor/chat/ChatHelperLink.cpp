#include "Velmor/chat/ChatHelperLink.h"

#include "Velmor/link/VelmorHelperLink.h"

namespace velmor {

HelperLinkState::Kind LinkChatHelper::state() const {
    return m_link.state().kind;
}
void LinkChatHelper::start() {
    m_link.start();
}
double LinkChatHelper::pairWait() const {
    return m_link.pairWait();
}
void LinkChatHelper::chatTurn(const nlohmann::json& turn,
                              std::function<void(std::optional<std::string>)> done) {
    m_link.chatTurn(turn, std::move(done));
}
void LinkChatHelper::chatStop(const std::string& talk, bool handedOff) {
    m_link.chatStop(talk, handedOff);
}
void LinkChatHelper::chatLines(const std::string& talk,
                               std::function<void(std::optional<nlohmann::json>)> done) {
    m_link.chatLines(talk, std::move(done));
}
void LinkChatHelper::chatForget(const std::string& talk, const std::vector<std::string>& ids,
                                std::function<void(std::optional<nlohmann::json>)> done) {
    m_link.chatForget(talk, ids, std::move(done));
}
void LinkChatHelper::chatReplaced(const nlohmann::json& replaced, std::function<void(bool)> done) {
    m_link.chatReplaced(replaced, [done = std::move(done)](std::optional<std::optional<bool>> ok) {
        done(ok && *ok && **ok);
    });
}
void LinkChatHelper::servers(std::function<void(std::optional<nlohmann::json>)> done) {
    m_link.servers(std::move(done));
}
void LinkChatHelper::serverSwitch(const nlohmann::json& change, std::function<void(bool)> done) {
    m_link.serverSwitch(change, std::move(done));
}

}  // namespace velmor
