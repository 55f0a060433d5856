// QSystemTrayIcon: StatusNotifierItem over D-Bus where the desktop offers it, else the XEmbed
// system tray.
#include <QSystemTrayIcon>

#include "platform/tray/StatusItem.h"

namespace velmor {
namespace {

class LinuxStatusItem : public StatusItem {
public:
    LinuxStatusItem() {
        // The connection is made once, and the lambda reads m_onClick at each activation, so a
        // later setOnClick takes effect without connecting again.
        QObject::connect(&m_tray, &QSystemTrayIcon::activated, [this](QSystemTrayIcon::ActivationReason why) {
            // Activations other than Trigger, such as the request for the context menu, are
            // dropped, and without a handler a click does nothing.
            if (why == QSystemTrayIcon::Trigger && m_onClick) m_onClick();
        });
    }

    bool available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    // A repeated call replaces all three settings and leaves a visible item up.
    void show(const QIcon& icon, const QString& description, QMenu* menu) override {
        m_tray.setIcon(icon);
        m_tray.setToolTip(description);
        m_tray.setContextMenu(menu);
        m_tray.show();
    }

    void hide() override { m_tray.hide(); }
    void setOnClick(std::function<void()> onClick) override { m_onClick = std::move(onClick); }

private:
    QSystemTrayIcon m_tray;
    std::function<void()> m_onClick;
};

}  // namespace

std::unique_ptr<StatusItem> makeStatusItem() {
    return std::make_unique<LinuxStatusItem>();
}

}  // namespace velmor
