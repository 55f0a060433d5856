// QSystemTrayIcon: StatusNotifierItem over D-Bus where the desktop offers it, else the XEmbed
// system tray.
#include <QSystemTrayIcon>

#include "platform/tray/StatusItem.h"

namespace velmor {
namespace {

class LinuxStatusItem : public StatusItem {
public:
    bool available() const override { return QSystemTrayIcon::isSystemTrayAvailable(); }

    void show(const QIcon& icon, const QString& description, QMenu* menu) override {
        m_tray.setIcon(icon);
        m_tray.setToolTip(description);
        m_tray.setContextMenu(menu);
        m_tray.show();
    }

    void hide() override { m_tray.hide(); }

private:
    QSystemTrayIcon m_tray;
};

}  // namespace

std::unique_ptr<StatusItem> makeStatusItem() {
    return std::make_unique<LinuxStatusItem>();
}

}  // namespace velmor
