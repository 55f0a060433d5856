#pragma once
// The floating character's and the bubble's window: a frameless, translucent window above
// ordinary windows that never takes keyboard focus or activates. It is transient for nothing, so
// window managers show it whichever application is active.
//
// Where no compositing manager runs, a translucent window's clear pixels show black, so the window
// is given the shape of what it draws: after each paint, the pixels at least half opaque become its
// X bounding region (sent only when it changed). With a manager, the whole window shows again.
// A panel whose drawing is known before it paints (the character's drop, from its own picture)
// names where to read it, and is told each time it changes: the shape then goes out before the
// paint, so the exposures it brings come back with the paint's own round trip to the server.

#include <QRegion>
#include <QWidget>
#include <functional>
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

    // What the panel shows, in its own points, where it is known without drawing it again; none:
    // the panel draws itself again after each paint and reads its shape from that.
    void setDrawnSource(std::function<std::optional<QRegion>()> drawn) { m_drawnSource = std::move(drawn); }
    // The drawing behind the source changed: the shape follows now.
    void drawingChanged();

    // The part of `image` (premultiplied or not) at least half opaque, in `image`'s pixels.
    static QRegion drawnRegion(const QImage& image);
    // What `widget` and its children draw at least half opaque, in its points, drawn again to find
    // out.
    static QRegion drawnRegionOf(QWidget* widget);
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
    std::function<std::optional<QRegion>()> m_drawnSource;
};

}  // namespace velmor
