#pragma once
// The request that the island collapse ("velmor.sheetClose"). Views post it; the island window
// controller listens on the main thread. With no listener a post does nothing.

#include <QObject>

namespace velmor {

class IslandCollapse : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kName = "velmor.sheetClose";

    // The one notification hub, made on first use on the main thread.
    static IslandCollapse& center();
    static void post() { emit center().posted(); }

signals:
    void posted();
};

}  // namespace velmor
