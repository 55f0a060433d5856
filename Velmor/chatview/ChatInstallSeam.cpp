/*
 * Passes install state and version checks straight on to the chat model, which must be set in
 * Deps.
 */
#include "Velmor/chatview/ChatInstallSeam.h"

#include "Velmor/chat/VelmorChatModel.h"

namespace velmor {

void ChatInstallSeam::setInstalled(bool installed) {
    m_d.model->setInstalled(installed);
}
void ChatInstallSeam::clearCheckedVersion() {
    m_d.model->clearCheckedVersion();
}
void ChatInstallSeam::checkVersion() {
    m_d.model->runVersionCheck();
}

}  // namespace velmor
