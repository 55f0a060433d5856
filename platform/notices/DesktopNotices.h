#pragma once
// Desktop notices: posts a notice, replaces or withdraws one, and reports the person's click on a
// notice (its default action) and its closing. Only notices this object posted are reported, and
// only when the notification server of the moment sent the report: another program cannot mark a
// reminder shown. The body always shows as plain text. Handlers run on the main thread; main
// thread only.

#include <QString>
#include <functional>
#include <memory>

class QDBusConnection;

namespace velmor {

class DesktopNotices {
public:
    struct Post {
        QString title;
        QString body;
        QString soundFile;      // a wav to play; empty means silent
        unsigned replaces = 0;  // a notice of ours to replace in place
    };
    // Called with the server's id, or 0 when the server refused or is absent.
    using Posted = std::function<void(unsigned id)>;
    using Clicked = std::function<void(unsigned id)>;
    // `reason` as the server gives it (1 expired, 2 dismissed, 3 closed).
    using Closed = std::function<void(unsigned id, unsigned reason)>;

    virtual ~DesktopNotices() = default;

    // Whether a notification server is there now.
    virtual bool serverPresent() const = 0;
    virtual void post(const Post& post, Posted done) = 0;
    // The id, or 0, once the server answered; waits at most `timeoutMs`.
    virtual unsigned postNow(const Post& post, int timeoutMs = 3000) = 0;
    // Withdraws a notice of ours; any other id is left alone.
    virtual void close(unsigned id) = 0;
    virtual void setOnClicked(Clicked clicked) = 0;
    virtual void setOnClosed(Closed closed) = 0;
};

// The freedesktop notification server (org.freedesktop.Notifications) on the session bus.
std::unique_ptr<DesktopNotices> makeDesktopNotices();
// The same on `bus` (a private bus in tests).
std::unique_ptr<DesktopNotices> makeDesktopNotices(const QDBusConnection& bus);

}  // namespace velmor
