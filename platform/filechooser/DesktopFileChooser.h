#pragma once
// The desktop's own file dialog: the XDG desktop portal's FileChooser on the session bus, drawn by
// the desktop (GNOME, KDE, …) in its own style. The portal answers on a request object with a
// signal; choose() waits for it in a local event loop, so the rest of the application keeps
// running meanwhile. Main thread only.

#include <QRect>
#include <QString>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QDBusConnection;

namespace velmor {

class DesktopFileChooser {
public:
    struct Ask {
        bool save = false;
        QString title;        // a few words; the portal's dialog has no room for more
        QString acceptLabel;  // empty: the desktop's own
        QString folder;       // where it opens; empty: the desktop's choice
        QString name;         // a save dialog's name as it opens
        bool directory = false;
        bool multiple = false;
    };
    struct Answer {
        enum class Kind { Chosen, Cancelled, Unavailable };
        Kind kind = Kind::Unavailable;
        std::vector<std::string> paths;  // local paths, for Chosen
    };

    virtual ~DesktopFileChooser() = default;

    // Whether a portal with a FileChooser answers on the bus now.
    virtual bool available() = 0;
    // Whether an open dialog starts in Ask::folder; older portals open where they like. Known once
    // available() answered true.
    virtual bool opensInFolder() = 0;
    // Unavailable when the portal refused the call or left the bus before answering.
    virtual Answer choose(const Ask& ask) = 0;
    // Where the dialog titled `title` stands now, frame included, in global logical coordinates:
    // another program's window, read from the window manager's list. None when it cannot be told.
    virtual std::optional<QRect> dialogPlace(const QString& title) = 0;
};

// The portal on the session bus.
std::unique_ptr<DesktopFileChooser> makeDesktopFileChooser();
// The same on `bus` (a private bus in tests).
std::unique_ptr<DesktopFileChooser> makeDesktopFileChooser(const QDBusConnection& bus);

}  // namespace velmor
