#pragma once
// The floating character's and the bubble's window: a frameless, translucent window above
// ordinary windows that never takes keyboard focus or activates. It is transient for nothing, so
// window managers show it whichever application is active.
//
// Where no compositing manager runs, a translucent window's clear pixels show black, so the window
// is given the shape of what it draws: after each paint, the pixels at least half opaque become its
// X bounding region (sent only when it changed). With a manager, the whole window shows again.

#include <QRegion>
#include <QWidget>
#include <optional>

namespace velmor {

class PanelHints;

class FloatingPanel : public QWidget {
    Q_OBJECT
public:
    explicit FloatingPanel(QWidget* parent = nullptr);

    // `hints` sends the shape (may be null: never shaped). Shaped or not follows `shaped`.
    void setShapeHints(PanelHints* hints, bool shaped);
    void setShaped(bool shaped);
    bool shaped() const { return m_shaped; }

    // The part of `image` (premultiplied or not) at least half opaque, in `image`'s pixels.
    static QRegion drawnRegion(const QImage& image);
    // `device` (pixels at `ratio` per point) in whole points, grown to cover every pixel.
    static QRegion logicalRegion(const QRegion& device, double ratio);

signals:
    void moved();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void queueFollow();
    void followDrawing();

    PanelHints* m_hints = nullptr;
    bool m_shaped = false;
    bool m_followQueued = false;
    QObject* m_watched = nullptr;  // the window filtered, compared only
    std::optional<QRegion> m_sent;
};

}  // namespace velmor
