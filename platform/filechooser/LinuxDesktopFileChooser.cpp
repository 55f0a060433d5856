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
#include <QObject>
#include <QStringList>
#include <QUrl>
#include <QVariantMap>

#include "platform/filechooser/DesktopFileChooser.h"

namespace velmor {
namespace {

constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kChooserInterface = "org.freedesktop.portal.FileChooser";
constexpr const char* kRequestInterface = "org.freedesktop.portal.Request";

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
        if (!m_bus.interface()->isServiceRegistered(kPortalService).value()) return false;
        QDBusMessage get = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                          "org.freedesktop.DBus.Properties", "Get");
        get << QString(kChooserInterface) << QString("version");
        const QDBusMessage reply = m_bus.call(get, QDBus::BlockWithGui, 3000);
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    Answer choose(const Ask& ask) override {
        if (!m_bus.isConnected()) return {};
        const QString token = QStringLiteral("velmor%1").arg(++m_asked);
        QString sender = m_bus.baseService().mid(1);
        sender.replace('.', '_');
        const QString expected = QStringLiteral("%1/request/%2/%3").arg(kPortalPath, sender, token);

        QEventLoop loop;
        m_loop = &loop;
        m_answer = {};
        listen(expected);
        QDBusServiceWatcher gone(kPortalService, m_bus, QDBusServiceWatcher::WatchForUnregistration);
        connect(&gone, &QDBusServiceWatcher::serviceUnregistered, &loop, &QEventLoop::quit);

        QVariantMap options{{"handle_token", token}, {"modal", true}};
        if (!ask.acceptLabel.isEmpty()) options.insert("accept_label", ask.acceptLabel);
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
        call << QString() << ask.title << options;
        const QDBusMessage reply = m_bus.call(call, QDBus::BlockWithGui, 10000);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            unlisten();
            m_loop = nullptr;
            return {};
        }
        // An older portal may name a request path of its own.
        const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
        if (!handle.isEmpty() && handle != m_listening) {
            unlisten();
            listen(handle);
        }
        if (!m_done) loop.exec();
        unlisten();
        m_loop = nullptr;
        return m_answer;
    }

private slots:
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
        m_bus.connect(kPortalService, path, kRequestInterface, "Response", this,
                      SLOT(onResponse(uint, QVariantMap)));
    }

    void unlisten() {
        if (m_listening.isEmpty()) return;
        m_bus.disconnect(kPortalService, m_listening, kRequestInterface, "Response", this,
                         SLOT(onResponse(uint, QVariantMap)));
        m_listening.clear();
    }

    QDBusConnection m_bus;
    unsigned m_asked = 0;
    QString m_listening;
    bool m_done = false;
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
