#pragma once
// The character view every screen embeds: one simulated character behind a shape-morph engine,
// rendered offscreen into an image at the window's pixel ratio on each tick of its own frame clock,
// and painted centred in the widget (the drawing side may be larger than the widget; what lies
// outside is cut). The clock runs only while the view may move, is visible and seen, and motion is
// not reduced; a resting character stops it 2.5 s after the last change that concerns it, between
// hops. It takes no mouse events. Main thread only.

#include <algorithm>
#include <memory>
#include <optional>

#include <QImage>
#include <QRegion>
#include <QWidget>

#include "Velmor/character/VelmorForm.h"
#include "Velmor/character/VelmorFrame.h"
#include "Velmor/character/VelmorMood.h"
#include "Velmor/character/VelmorMorph.h"
#include "Velmor/character/VelmorTheme.h"
#include "Velmor/characterview/VelmorFrameClock.h"

namespace velmor {

class VelmorDropEnvironment;

class VelmorDropView : public QWidget {
    Q_OBJECT
public:
    struct Spec {
        VelmorMood mood = VelmorMood::Liquid;
        VelmorForm form = VelmorForm::Rest;
        double size = 80;
        VelmorTheme theme = VelmorTheme::Dark;
        double overflow = 30;
        bool moving = true;
        double fps = 60;
        std::optional<VelmorPoint> gaze{};
        // The application's clock and reduce-motion preference; none: the view keeps its own.
        VelmorDropEnvironment* environment = nullptr;
        // For a window shaped to what it draws (no compositing manager): no shadow or glow around
        // the body, and each pixel either fully drawn or clear, so the edge carries no dark fringe.
        bool flat = false;
    };
    static constexpr double kSettleSeconds = 2.5;
    // A gaze that holds this long counts as still: the clock then eases the face to it. Longer
    // than the pointer monitor's pause between reads, so a moving pointer draws at most one frame a
    // read.
    static constexpr double kGazeHoldSeconds = 0.15;
    // A still drop draws a new gaze at once only when it would move the face by at least this many
    // of the screen's pixels from the gaze last drawn; a smaller step shows as no more than a shade
    // along the face's edges, and waits for the ease once the pointer rests.
    static constexpr double kGazeStepPixels = 1;

    explicit VelmorDropView(Spec spec, QWidget* parent = nullptr);
    // With a random source of its own (tests give a seeded one).
    VelmorDropView(Spec spec, VelmorRandom random, QWidget* parent = nullptr);
    ~VelmorDropView() override;

    const Spec& spec() const { return m_spec; }
    void setMood(VelmorMood mood);
    void setForm(VelmorForm form);
    void setSize(double size);
    void setTheme(VelmorTheme theme);
    void setOverflow(double overflow);
    void setMoving(bool moving);
    void setFps(double fps);
    void setGaze(std::optional<VelmorPoint> gaze);
    // How far, in the screen's pixels, the face's target moves from gaze `from` to gaze `to` on a
    // drop of `size` points at `ratio` pixels a point (none: looking ahead).
    static double gazeStepPixels(std::optional<VelmorPoint> from, std::optional<VelmorPoint> to, double size,
                                 double ratio);
    // The pointer the gaze follows moved on without changing it enough to count: a still drop's
    // face waits for it to rest before easing to the last gaze (an ease under way stops), so a
    // pointer that keeps moving draws one frame per new gaze and no eased frames in between.
    void gazeMoving();
    // How long a gaze must hold to count as still (at least kGazeHoldSeconds): longer than the
    // pause between two reads of the pointer, whose pace may change.
    void setGazeHold(double seconds) { m_gazeHoldSeconds = std::max(seconds, kGazeHoldSeconds); }
    void setFlat(bool flat);
    // Each pixel of `picture` (premultiplied) at least half drawn becomes fully drawn in its own
    // colour, every other one clear: what a shaped window shows of it, without the darkened edge.
    static void harden(QImage& picture);
    // 0 hides the drawing, 1 shows it fully.
    void setOpacity(double opacity);
    // Whether the page the view sits on has been seen (a view outside the page sheet: true).
    void setPageSeen(bool seen);
    bool pageSeen() const { return m_pageSeen; }

    // The side of the drawing in points: (100 + 2 overflow) * size / 100.
    double side() const { return (100 + 2 * m_spec.overflow) * m_spec.size / 100; }
    static QString accessibleLabel(VelmorMood mood, VelmorForm form);

    VelmorFrameClock& clock() { return m_clock; }
    const VelmorMorph* model() const { return m_model.get(); }
    const QImage& picture() const { return m_picture; }
    // The part of the last frame drawn at least half opaque, in this view's points, as it paints it
    // (cut to the view); none while that is not known without drawing it again (a faded view, or a
    // picture that falls between pixels).
    std::optional<QRegion> drawnRegion() const;
    const VelmorFrame& lastFrame() const { return m_frame; }
    int renders() const { return m_renders; }
    // The clock runs, or is about to, only to bring the face to a new gaze.
    bool easingGaze() const { return m_easing || m_gazeHold != 0; }
    // Draws one frame at the clock's time (also what a tick does).
    void render(std::optional<double> t = std::nullopt);

signals:
    // A frame was drawn (before the view paints it).
    void drawn();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool event(QEvent* event) override;

private:
    void runClock();
    void makeModel();
    void holdGaze();

    Spec m_spec;
    VelmorRandom m_random;
    // The environment given, or this view's own.
    std::unique_ptr<VelmorDropEnvironment> m_ownEnvironment;
    VelmorDropEnvironment* m_environment = nullptr;
    double m_opacity = 1;
    bool m_pageSeen = true;
    std::unique_ptr<VelmorMorph> m_model;
    VelmorFrameClock m_clock;
    VelmorFrame m_frame;
    QImage m_picture;
    mutable std::optional<QRegion> m_drawnRegion;  // of m_picture, found when first asked
    int m_renders = 0;
    bool m_easing = false;
    Clock::Ticket m_gazeHold = 0;
    std::optional<VelmorPoint> m_drawnGaze;  // the gaze of the last frame drawn
    double m_gazeHoldSeconds = kGazeHoldSeconds;
};

}  // namespace velmor
