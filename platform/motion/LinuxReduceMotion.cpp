// The settings portal's "enable-animations" of the desktop interface: reduce motion is its
// opposite. The first value is asked for once without waiting; later ones come with the portal's
// SettingChanged signal.
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QObject>
#include <QUuid>
#include <optional>

#include "platform/motion/ReduceMotion.h"

namespace velmor {
namespace {

constexpr const char* kService = "org.freedesktop.portal.Desktop";
constexpr const char* kPath = "/org/freedesktop/portal/desktop";
constexpr const char* kInterface = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.gnome.desktop.interface";
constexpr const char* kKey = "enable-animations";

// A value as the portal gives it: the older Read wraps the setting's variant in a second one.
std::optional<bool> animationsOf(QVariant value) {
    for (int depth = 0; depth < 3 && value.userType() == qMetaTypeId<QDBusVariant>(); ++depth)
        value = value.value<QDBusVariant>().variant();
    if (value.userType() != QMetaType::Bool) return std::nullopt;
    return value.toBool();
}

class LinuxReduceMotion final : public QObject, public ReduceMotion {
    Q_OBJECT
public:
    explicit LinuxReduceMotion(QDBusConnection bus) : m_bus(std::move(bus)) {
        if (!m_bus.isConnected()) return;
        m_bus.connect(kService, kPath, kInterface, "SettingChanged", this,
                      SLOT(settingChanged(QDBusMessage)));
        ask("ReadOne");
    }

    bool on() const override { return m_on; }
    void setChanged(std::function<void()> changed) override { m_changed = std::move(changed); }

private slots:
    // SettingChanged (namespace, key, value).
    void settingChanged(const QDBusMessage& message) {
        const QList<QVariant> args = message.arguments();
        if (args.size() != 3 || args[0].toString() != kNamespace || args[1].toString() != kKey) return;
        if (auto animations = animationsOf(args[2])) take(*animations);
    }

private:
    // ReadOne first; a portal too old for it answers the older Read.
    void ask(const char* method) {
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
        call << QString(kNamespace) << QString(kKey);
        auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
        const bool first = qstrcmp(method, "ReadOne") == 0;
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, first] {
            watcher->deleteLater();
            QDBusPendingReply<QDBusVariant> reply = *watcher;
            if (reply.isError()) {
                if (first && reply.error().type() == QDBusError::UnknownMethod) ask("Read");
                return;
            }
            // A change announced while the read was on its way is newer than its answer.
            if (m_heard) return;
            if (auto animations = animationsOf(QVariant::fromValue(reply.value()))) take(*animations);
        });
    }

    void take(bool animations) {
        m_heard = true;
        if (m_on == !animations) return;
        m_on = !animations;
        if (m_changed) m_changed();
    }

    QDBusConnection m_bus;
    bool m_on = false;
    bool m_heard = false;
    std::function<void()> m_changed;
};

}  // namespace

std::unique_ptr<ReduceMotion> makeReduceMotion() {
    return std::make_unique<LinuxReduceMotion>(QDBusConnection::sessionBus());
}

std::unique_ptr<ReduceMotion> makeReduceMotion(const std::string& address) {
    const QString name = "velmor-motion-" + QUuid::createUuid().toString(QUuid::WithoutBraces);
    return std::make_unique<LinuxReduceMotion>(
        QDBusConnection::connectToBus(QString::fromStdString(address), name));
}

}  // namespace velmor

#include "LinuxReduceMotion.moc"
