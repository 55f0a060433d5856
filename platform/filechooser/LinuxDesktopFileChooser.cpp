// The portal's FileChooser: OpenFile or SaveFile, then the Response signal of the request object
// the call names. The signal is listened for on the path the portal will use before the call is
// made, as the portal documents, so a quick answer is never missed.

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QEventLoop>
#include <QGuiApplication>
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include <unistd.h>

#include "platform/filechooser/DesktopFileChooser.h"
#include "platform/x11/XcbProperties.h"

namespace velmor {
namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

// The list may sit in the variant as a QDBusArgument still to be unpacked or as a ready string
// list; a missing value gives an empty list.
QStringList stringsOf(const QVariant& value) {
    if (value.canConvert<QDBusArgument>()) {
        QStringList out;
        value.value<QDBusArgument>() >> out;
        return out;
    }
    return value.toStringList();
}

// QtDBus delivers signals to slots, so the chooser is a QObject.
class LinuxDesktopFileChooser : public QObject, public DesktopFileChooser {
    Q_OBJECT
public:
    explicit LinuxDesktopFileChooser(QDBusConnection bus) : m_bus(std::move(bus)) {}

    bool available() override {
        if (!m_bus.isConnected() || !m_bus.interface()) return false;
        // A portal the bus starts on first use is not running until then: asking it starts it.
        if (!m_bus.interface()->isServiceRegistered(kPortalService).value() && !activatable()) return false;
        QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QString(kChooserInterface) << QString("version");
        // Long enough for the bus to start the portal and the portal its backend.
        const QDBusMessage reply = m_bus.call(get, QDBus::BlockWithGui, 15000);
        // An error or a timeout ends here and leaves m_version as it was.
        if (reply.type() != QDBusMessage::ReplyMessage) return false;
        // Properties.Get wraps the value in a variant of its own. Anything that is not a number
        // becomes 0, and opensInFolder() then answers false.
        m_version = reply.arguments().value(0).value<QDBusVariant>().variant().toUInt();
        return true;
    }

    // An open dialog's current_folder came with the interface's version 4.
    bool opensInFolder() override { return m_version >= 4; }

    // Subscribes, sends the call, then waits until onResponse() or the loss of the portal quits
    // the loop. The fields hold the state of one dialog, so one call has to end before the next
    // begins.
    Answer choose(const Ask& ask) override {
        if (!m_bus.isConnected()) return {};
        const QString token = QStringLiteral("velmor%1").arg(++m_asked);
        // The portal builds the request path from the caller's unique bus name without its colon
        // and with dots as underscores: ":1.42" becomes "1_42", and the first dialog's path ends
        // in /request/1_42/velmor1.
        QString sender = m_bus.baseService().mid(1);
        sender.replace('.', '_');
        const QString expected = QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender, token);

        QEventLoop loop;
        m_loop = &loop;
        // A fresh Answer is Unavailable, which is what the caller gets if the loop ends without a
        // response.
        m_answer = {};
        listen(expected);
        // A portal that leaves the bus sends no Response, and without this watch the loop would go
        // on waiting for one.
        QDBusServiceWatcher gone(kPortalService, m_bus, QDBusServiceWatcher::WatchForUnregistration);
        connect(&gone, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);

        QVariantMap options{{"handle_token", token}, {"modal", true}};
        if (!ask.acceptLabel.isEmpty()) options.insert("accept_label", ask.acceptLabel);
        // The portal wants this path as bytes with a closing zero, not as a D-Bus string; a
        // QByteArray is sent as bytes.
        if (!ask.folder.isEmpty())
            options.insert("current_folder", ask.folder.toUtf8() + QByteArray(1, '\0'));
        if (ask.save) {
            if (!ask.name.isEmpty()) options.insert("current_name", ask.name);
        } else {
            options.insert("multiple", ask.multiple);
            options.insert("directory", ask.directory);
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kChooserInterface,
                                                           ask.save ? "SaveFile" : "OpenFile");
        // The empty first argument is the parent window: none is named.
        call << QString() << ask.title << options;
        // The reply carries only the request's handle, so the ten seconds limit the call and not
        // the time the dialog may stay open.
        const QDBusMessage reply = m_bus.call(call, QDBus::BlockWithGui, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            unlisten();
            m_loop = nullptr;
            return {};
        }
        // An older portal may name a request path of its own.
        const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
        // unlisten() has to come first, because listen() overwrites m_listening, the only record
        // of what to disconnect.
        if (!handle.isEmpty() && handle != m_listening) {
            unlisten();
            listen(handle);
        }
        // The response may already have come while the call was waiting for its reply. A quit()
        // before exec() has no effect, so m_done is what keeps the loop from starting then.
        if (!m_done) loop.exec();
        unlisten();
        // The loop lives on this stack frame; onResponse() must not find a pointer to it
        // afterwards.
        m_loop = nullptr;
        return m_answer;
    }

    // Finds the window by its exact title among the window manager's clients, then adds the frame
    // to its geometry. The first match from another process ends the search, even if its geometry
    // cannot be read.
    std::optional<QRect> dialogPlace(const QString& title) override {
        auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        xcb_connection_t* c = x11 ? x11->connection() : nullptr;
        if (!c || title.isEmpty()) return std::nullopt;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const xcb_atom_t name = xcb::atom(c, "_NET_WM_NAME", false);
        const xcb_atom_t utf8 = xcb::atom(c, "UTF8_STRING", false);
        const QByteArray wanted = title.toUtf8();
        const auto clients =
            xcb::property32(c, root, xcb::atom(c, "_NET_CLIENT_LIST", false), XCB_ATOM_WINDOW, 4096);
        // The newest first: a dialog of that title that was left open earlier is not this one.
        for (auto it = clients.rbegin(); it != clients.rend(); ++it) {
            const xcb_window_t w = *it;
            // The length is in 4-byte units and leaves room for at least five bytes beyond the
            // title: 10 bytes ask for 4 units, or 16 bytes. A longer title that merely begins the
            // same therefore compares unequal.
            xcb_get_property_reply_t* r = xcb_get_property_reply(
                c, xcb_get_property(c, 0, w, name, utf8, 0, std::uint32_t(wanted.size() / 4 + 2)), nullptr);
            const bool same = r && QByteArray(static_cast<const char*>(xcb_get_property_value(r)),
                                              xcb_get_property_value_length(r)) == wanted;
            std::free(r);
            if (!same) continue;
            const auto pid = xcb::property32(c, w, xcb::atom(c, "_NET_WM_PID", false), XCB_ATOM_CARDINAL, 1);
            // Skips this process's own windows of the same title. A window that gives no process
            // id stays a candidate.
            if (!pid.empty() && pid[0] == std::uint32_t(::getpid())) continue;
            xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr);
            // A window's geometry is relative to its parent, which may be the window manager's
            // frame, so the position is taken by translating its origin to the root.
            xcb_translate_coordinates_reply_t* t =
                xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, root, 0, 0), nullptr);
            std::optional<QRect> place;
            if (g && t) {
                // left, right, top, bottom of the window manager's frame
                auto frame =
                    xcb::property32(c, w, xcb::atom(c, "_NET_FRAME_EXTENTS", false), XCB_ATOM_CARDINAL, 4);
                // Missing extents count as zero, which leaves the window's own size.
                frame.resize(4, 0);
                const double dpr = qApp->devicePixelRatio();
                // X counts device pixels, Qt logical ones. With a ratio of 2, a window at (210,
                // 140) of 800 x 600 and extents 10, 10, 40, 10 gives (100, 50) and 410 x 325. The
                // int casts keep a frame that starts left of or above the origin negative.
                place = QRect(int((t->dst_x - int(frame[0])) / dpr), int((t->dst_y - int(frame[2])) / dpr),
                              int((g->width + frame[0] + frame[1]) / dpr),
                              int((g->height + frame[2] + frame[3]) / dpr));
            }
            std::free(g);
            std::free(t);
            return place;
        }
        return std::nullopt;
    }

private:
    // Asks the bus which services it can start on demand; a failed call counts as no.
    bool activatable() {
        const QDBusMessage reply =
            m_bus.call(QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "ListActivatableNames"),
                       QDBus::BlockWithGui, 3000);
        return reply.type() == QDBusMessage::ReplyMessage &&
               reply.arguments().value(0).toStringList().contains(kPortalService);
    }

private slots:
    // Any code but 0 counts as Cancelled, whether the person closed the dialog or it ended some
    // other way.
    void onResponse(uint response, const QVariantMap& results) {
        m_done = true;
        if (response == 0) {
            m_answer.kind = Answer::Kind::Chosen;
            for (const QString& uri : stringsOf(results.value("uris"))) {
                const QUrl url(uri);
                if (url.isLocalFile()) m_answer.paths.push_back(url.toLocalFile().toStdString());
            }
        } else {
            m_answer.kind = Answer::Kind::Cancelled;
        }
        if (m_loop) m_loop->quit();
    }

private:
    void listen(const QString& path) {
        m_done = false;
        m_listening = path;
        // QtDBus matches the slot by its argument types, so onResponse() has to keep the signal's
        // signature: a uint and a string-to-variant map.
        m_bus.connect(kPortalService, path, kRequestInterface, "Response", this,
                      SLOT(onResponse(uint, QVariantMap)));
    }

    void unlisten() {
        // An empty path means there is no subscription to end.
        if (m_listening.isEmpty()) return;
        m_bus.disconnect(kPortalService, m_listening, kRequestInterface, "Response", this,
                         SLOT(onResponse(uint, QVariantMap)));
        m_listening.clear();
    }

    QDBusConnection m_bus;
    unsigned m_asked = 0;
    // Stays 0 until available() has read it.
    unsigned m_version = 0;
    QString m_listening;
    bool m_done = false;
    // Set only while choose() runs.
    QEventLoop* m_loop = nullptr;
    Answer m_answer;
};

}  // namespace

std::unique_ptr<DesktopFileChooser> makeDesktopFileChooser() {
    return makeDesktopFileChooser(QDBusConnection::sessionBus());
}

std::unique_ptr<DesktopFileChooser> makeDesktopFileChooser(const QDBusConnection& bus) {
    return std::make_unique<LinuxDesktopFileChooser>(bus);
}

}  // namespace velmor

#include "LinuxDesktopFileChooser.moc"
