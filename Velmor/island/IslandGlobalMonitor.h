#pragma once
// Pointer moves and clicks anywhere on the screen, for the island's pointer tracking: X Input 2
// raw motion and raw button presses on the root window, read from a second X connection through
// a socket notifier. It wakes the application only when the pointer actually moves or a button is
// pressed. On other platforms, or without the X Input extension, it reports nothing.

#include <QObject>
#include <memory>

namespace velmor {

class IslandGlobalMonitor : public QObject {
    Q_OBJECT
public:
    explicit IslandGlobalMonitor(QObject* parent = nullptr);
    ~IslandGlobalMonitor() override;

    bool active() const;

signals:
    void moved();
    // A left or right button press.
    void pressed();

private:
    void drain();

    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace velmor
