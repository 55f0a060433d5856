#include "Velmor/hookserver/WaitingConnection.h"

#include "shared/files/WriteAll.h"

#include <QCoreApplication>
#include <nlohmann/json.hpp>

#include "shared/hook/HookWire.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace velmor {

WaitingConnection::End WaitingConnection::endOf(const std::string& lastBytes) {
    const auto newline = lastBytes.find('\n');
    if (newline == std::string::npos) return End::Closed;
    const nlohmann::json said = nlohmann::json::parse(lastBytes.substr(0, newline), nullptr, false);
    if (!said.is_object()) return End::Closed;
    const auto why = said.find(HookWire::kEndKey);
    if (why == said.end() || !why->is_string()) return End::Closed;
    if (*why == HookWire::kSessionEnded) return End::SessionEnded;
    if (*why == HookWire::kGaveUp) return End::GaveUp;
    return End::Closed;
}

void WaitingConnection::watch(std::function<void(End)> onGone) {
    m_notifier = std::make_unique<QSocketNotifier>(m_fd.get(), QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                     [this, onGone = std::move(onGone)] {
                         // Stop the level-triggered notifier before anything else can run.
                         if (m_notifier) m_notifier->setEnabled(false);
                         // The relay's last words are one short line sent in one piece.
                         char buf[256];
                         const ssize_t n = ::recv(m_fd.get(), buf, sizeof buf, MSG_DONTWAIT);
                         std::string said = std::move(m_said);
                         if (n > 0) said.append(buf, static_cast<std::size_t>(n));
                         onGone(endOf(said));
                     });
}

void WaitingConnection::stopWatching() {
    if (m_notifier) {
        m_notifier->setEnabled(false);
        m_notifier.release()->deleteLater();
    }
}

void WaitingConnection::close() {
    stopWatching();
    if (!m_closed.exchange(true)) m_fd.reset();
}

void WaitingConnection::replyThenClose(const std::string& line) {
    stopWatching();
    std::shared_ptr<WaitingConnection> self = shared_from_this();
    std::thread([self, text = line + "\n"] {
        // A relay that stopped reading must not hold this thread for ever.
        timeval tv{5, 0};
        ::setsockopt(self->m_fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        writeAll(self->m_fd.get(), text, 0);  // the send timeout above is the whole wait
        // The application object outlives every server; the close lands on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), [self] { self->close(); }, Qt::QueuedConnection);
    }).detach();
}

}  // namespace velmor
