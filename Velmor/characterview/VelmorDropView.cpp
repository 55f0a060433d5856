/*
 * Keeps an animated character as an image and shows it in a widget. The setters store a change in
 * m_spec, then adjust the clock, draw a frame, or both. render() carries m_spec into the model,
 * takes a frame from it and paints that into m_picture, which paintEvent() later copies to the
 * screen. Clock ticks lead to the same render(), so animated and single frames share one path. The
 * model is made on first show, and until then render() returns without drawing.
 */
#include "Velmor/characterview/VelmorDropView.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include "Velmor/character/VelmorCharacter.h"
#include "Velmor/characterview/FloatingPanel.h"
#include "Velmor/characterview/VelmorDropEnvironment.h"
#include "Velmor/characterview/VelmorDropRenderer.h"
#include "Velmor/characterview/VelmorMorphPicture.h"
#include "Velmor/characterview/VelmorPaintThread.h"
#include "Velmor/ui/IslandViewActive.h"

namespace velmor {

VelmorDropView::VelmorDropView(Spec spec, QWidget* parent)
    : VelmorDropView(spec, VelmorRandom{0, true}, parent) {}

// m_environment is chosen after m_ownEnvironment is filled, and m_clock dereferences
// m_environment, so the three members must stay declared in this order.
VelmorDropView::VelmorDropView(Spec spec, VelmorRandom random, QWidget* parent)
    : QWidget(parent),
      m_spec(spec),
      m_random(random),
      m_ownEnvironment(spec.environment ? nullptr : std::make_unique<VelmorDropEnvironment>()),
      m_environment(spec.environment ? spec.environment : m_ownEnvironment.get()),
      m_clock(m_environment->clock(), this) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(accessibleLabel(m_spec.mood, m_spec.form));
    // The same frame object goes to the model on every render, so storage reserved here is used
    // again.
    m_frame.dots.reserve(3);
    m_frame.particles.reserve(VelmorCharacter::kMaxParticles);
    m_clock.setAnchor(this);
    // Tells whether the picture may stand still. Morph layers and an unsettled face each rule it
    // out. A body that merely looks at rest has its springs settled and one more frame drawn
    // before the answer is true.
    m_clock.setSettleCheck([this] {
        if (!m_model) return true;
        if (m_model->layerCount() != 0) return false;
        VelmorCharacter& c = m_model->base();
        if (!c.faceAtRest()) return false;
        if (c.resting()) return true;
        if (!c.restingToTheEye()) return false;
        // The last frame shows the pose the springs were heading for.
        c.settleSprings();
        render(m_clock.now());
        return true;
    });
    connect(&m_clock, &VelmorFrameClock::ticked, this, [this](double now) { render(now); });
    // reduceMotion() is read both when the clock is set and when a frame is drawn, so both are
    // done again; the explicit render also covers a stopped clock.
    connect(m_environment, &VelmorDropEnvironment::changed, this, [this] {
        runClock();
        render();
    });
}

// The pending callback captures this, and an environment passed in through the spec can outlive
// the widget.
VelmorDropView::~VelmorDropView() {
    m_environment->clock().cancel(m_gazeHold);
}

// A form other than Rest hides the mood: Flame with Sleep reads as the deadline phrase. The
// switches have no default, so a new enum value needs its own case or the phrase stays empty.
QString VelmorDropView::accessibleLabel(VelmorMood mood, VelmorForm form) {
    QString phrase;
    switch (form) {
        case VelmorForm::Flame:
            phrase = tr("A deadline is near");
            break;
        case VelmorForm::Water:
            phrase = tr("Time to drink water");
            break;
        case VelmorForm::Cloud:
            phrase = tr("Time for a break");
            break;
        case VelmorForm::Steam:
            phrase = tr("Something did not work");
            break;
        case VelmorForm::Wax:
            phrase = tr("Time to wind down");
            break;
        case VelmorForm::Letter:
            phrase = tr("A letter for you");
            break;
        case VelmorForm::Alert:
            phrase = tr("Something needs you");
            break;
        case VelmorForm::Hourglass:
            phrase = tr("A meeting soon");
            break;
        case VelmorForm::Rest:
            switch (mood) {
                case VelmorMood::Liquid:
                    phrase = tr("Liquid");
                    break;
                case VelmorMood::Thinking:
                    phrase = tr("Thinking");
                    break;
                case VelmorMood::Done:
                    phrase = tr("Done");
                    break;
                case VelmorMood::Urgent:
                    phrase = tr("Needs action");
                    break;
                case VelmorMood::Sleep:
                    phrase = tr("Sleep");
                    break;
            }
            break;
    }
    return tr("Velmor, ") + phrase;
}

// A form starts from a Liquid body, the same rule render() applies when it enters a mood.
void VelmorDropView::makeModel() {
    if (m_model) return;
    const VelmorMood start = m_spec.form != VelmorForm::Rest ? VelmorMood::Liquid : m_spec.mood;
    m_model = std::make_unique<VelmorMorph>(
        std::make_unique<VelmorCharacter>(start, m_spec.size, m_spec.theme, m_random));
    if (m_spec.form != VelmorForm::Rest) m_model->go(m_spec.form, true);
}

// The clock needs a reason to run (moving or easing), a visible widget on a seen, active page, and
// motion not reduced. A moving Thinking mood, or any moving form other than Rest, gets no settle
// time.
void VelmorDropView::runClock() {
    const bool seen = IslandViewActive::of(this) && m_pageSeen && isVisible();
    const bool on = (m_spec.moving || m_easing) && seen && !m_environment->reduceMotion();
    std::optional<double> settle;
    if (!m_spec.moving)
        settle = 0;  // easing the face alone: stops once it is there
    else if (m_spec.mood != VelmorMood::Thinking && m_spec.form == VelmorForm::Rest)
        settle = kSettleSeconds;
    m_clock.run(on, m_spec.fps, settle);
}

void VelmorDropView::render(std::optional<double> t) {
    if (!m_model) return;
    const double now = t ? *t : m_clock.now();
    const double d = side();
    // Written as a negation so that NaN is turned away along with zero and negative sides.
    if (!(d > 0)) return;
    const bool still = m_environment->reduceMotion();
    VelmorCharacter& c = m_model->base();
    m_model->reduceMotion = still;
    c.reduceMotion = still;
    c.gaze = m_spec.gaze;
    // Remembered so setGaze() can measure how far a new gaze lies from the one on screen.
    m_drawnGaze = m_spec.gaze;
    c.size = m_spec.size;
    c.theme = m_spec.theme;
    if (m_spec.form != m_model->form()) m_model->go(m_spec.form, false);
    // Comes after go(), since the layer count is part of the choice. On the way from Flame back to
    // Rest the body stays Liquid while layers remain, and takes the spec's mood once they are
    // gone.
    c.enter(m_spec.form != VelmorForm::Rest || m_model->layerCount() > 0 ? VelmorMood::Liquid : m_spec.mood);
    m_model->frame(now, m_spec.overflow, m_spec.size, m_frame);

    double dpr = devicePixelRatioF();
    if (!(dpr > 0)) dpr = 2;
    // Rounded up so that no part of a pixel is lost: a side of 125 at ratio 1.5 is 187.5, giving
    // 188 pixels.
    const int px = std::max(1, static_cast<int>(std::ceil(d * dpr)));
    if (m_picture.width() != px || m_picture.height() != px || m_picture.devicePixelRatioF() != dpr) {
        m_picture = QImage(px, px, QImage::Format_ARGB32_Premultiplied);
        m_picture.setDevicePixelRatio(dpr);
    }
    // The code below reads and changes m_picture, so it relies on run() returning after the
    // painting has finished. The painter ends with the lambda, before harden() touches the pixels.
    VelmorPaintThread::run([this] {
        m_picture.fill(Qt::transparent);
        QPainter p(&m_picture);
        VelmorMorphPicture picture(m_model->data(), m_model->look(), m_spec.size, m_spec.overflow,
                                   m_environment->layers());
        VelmorDropRenderer(m_spec.size, m_spec.theme, m_spec.overflow, !m_spec.flat)
            .draw(m_frame, p, &picture, m_model->data().points);
    });
    if (m_spec.flat) harden(m_picture);
    // The cached region belongs to the previous picture; drawnRegion() works it out again when
    // next asked.
    m_drawnRegion.reset();
    ++m_renders;
    update();
    emit drawn();
}

// No value means the region can't be given exactly. For a widget 201 wide and a picture 100 points
// wide, the left edge is 50.5 pixels at ratio 1, which gives none, but 101 at ratio 2, which is
// accepted.
std::optional<QRegion> VelmorDropView::drawnRegion() const {
    if (m_picture.isNull() || m_opacity != 1) return std::nullopt;
    const double dpr = m_picture.devicePixelRatioF();
    // Placed as paintEvent places it; off the pixel grid it would be resampled.
    const double left = (width() - m_picture.width() / dpr) / 2 * dpr;
    const double top = (height() - m_picture.height() / dpr) / 2 * dpr;
    if (left != std::round(left) || top != std::round(top)) return std::nullopt;
    if (!m_drawnRegion) {
        const QRegion device = FloatingPanel::drawnRegion(m_picture).translated(int(left), int(top));
        m_drawnRegion = FloatingPanel::logicalRegion(device, dpr) & rect();
    }
    return m_drawnRegion;
}

void VelmorDropView::paintEvent(QPaintEvent*) {
    if (m_picture.isNull() || !(m_opacity > 0)) return;
    QPainter p(this);
    p.setOpacity(std::min(m_opacity, 1.0));
    // Taken from the pixel count, not from side(), so image pixels keep their scale: 188 pixels at
    // ratio 1.5 cover 125.33 points, not 125.
    const double d = m_picture.width() / m_picture.devicePixelRatioF();
    const QRectF target(width() / 2.0 - d / 2, height() / 2.0 - d / 2, d, d);
    p.drawImage(target, m_picture);
}

void VelmorDropView::showEvent(QShowEvent*) {
    // Must come first, as render() does nothing without a model.
    makeModel();
    runClock();
    render();
}

void VelmorDropView::hideEvent(QHideEvent*) {
    // Stopped directly, not through runClock(): a minimised window gets a hide event while
    // isVisible() still holds.
    m_clock.run(false, m_spec.fps, std::nullopt);
}

bool VelmorDropView::event(QEvent* e) {
    if (e->type() == IslandViewActive::changedEvent()) runClock();
    // The new screen may have another pixel ratio, which render() reads afresh.
    if (e->type() == QEvent::ScreenChangeInternal) render();
    return QWidget::event(e);
}

void VelmorDropView::setMood(VelmorMood mood) {
    if (m_spec.mood == mood) return;
    m_spec.mood = mood;
    setAccessibleName(accessibleLabel(m_spec.mood, m_spec.form));
    runClock();
    render();
}

void VelmorDropView::setForm(VelmorForm form) {
    if (m_spec.form == form) return;
    m_spec.form = form;
    setAccessibleName(accessibleLabel(m_spec.mood, m_spec.form));
    runClock();
    render();
}

void VelmorDropView::setSize(double size) {
    if (m_spec.size == size) return;
    m_spec.size = size;
    runClock();
    render();
}

void VelmorDropView::setTheme(VelmorTheme theme) {
    if (m_spec.theme == theme) return;
    m_spec.theme = theme;
    render();
}

void VelmorDropView::setOverflow(double overflow) {
    if (m_spec.overflow == overflow) return;
    m_spec.overflow = overflow;
    render();
}

// Turning this off leaves the last picture standing, and the clock may go on if an ease is under
// way.
void VelmorDropView::setMoving(bool moving) {
    if (m_spec.moving == moving) return;
    m_spec.moving = moving;
    runClock();
}

void VelmorDropView::setFlat(bool flat) {
    if (m_spec.flat == flat) return;
    m_spec.flat = flat;
    render();
}

// Makes each pixel either clear or opaque, with alpha 128 as the lowest that is kept. Other
// formats are left alone because the rows are read as raw premultiplied words.
void VelmorDropView::harden(QImage& picture) {
    if (picture.format() != QImage::Format_ARGB32_Premultiplied) return;
    const int w = picture.width();
    for (int y = 0; y < picture.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.scanLine(y));
        // Nearly every pixel is clear or whole: one pass without branches (which the compiler
        // spreads over vector lanes) clears those under half drawn and tells whether any are left
        // between half and whole; only a row with one is walked again for them.
        unsigned partial = 0;
        for (int x = 0; x < w; ++x) {
            const QRgb p = row[x];
            const unsigned a = p >> 24;
            row[x] = a < 128 ? 0 : p;
            // Unsigned wraparound makes one comparison test both ends: 128 gives 0 and 254 gives
            // 126, which count; 255 gives 127 and 100 wraps to a huge number, which don't.
            partial |= a - 128 < 127 ? 1u : 0u;
        }
        if (!partial) continue;
        for (int x = 0; x < w; ++x) {
            const int a = qAlpha(row[x]);
            if (a == 255 || a == 0) continue;
            // Undoes the premultiplication with rounding, since alpha becomes 255: a channel of 64
            // at alpha 128 gives (16320 + 64) / 128 = 128. Skipping alpha 0 above avoids dividing
            // by zero.
            const auto full = [a](int c) { return std::min(255, (c * 255 + a / 2) / a); };
            row[x] = qRgba(full(qRed(row[x])), full(qGreen(row[x])), full(qBlue(row[x])), 255);
        }
    }
}

void VelmorDropView::setFps(double fps) {
    if (m_spec.fps == fps) return;
    m_spec.fps = fps;
    runClock();
}

void VelmorDropView::setGaze(std::optional<VelmorPoint> gaze) {
    if (m_spec.gaze == gaze) return;
    m_spec.gaze = gaze;
    if (m_spec.moving) {
        // The running clock's next frame eases the face to it.
        runClock();
        return;
    }
    // Still otherwise: one frame for each new gaze that moves the face by a pixel while the pointer
    // moves, at the present time so the face steps toward it, and the clock only once the gaze holds.
    if (m_clock.linked()) return;
    double dpr = devicePixelRatioF();
    if (!(dpr > 0)) dpr = 2;
    // Measured from the gaze last drawn, not last set, so small moves add up until they reach the
    // threshold.
    if (gazeStepPixels(m_drawnGaze, gaze, m_spec.size, dpr) >= kGazeStepPixels)
        render(std::max(m_environment->clock().now(), m_clock.now()));
    holdGaze();
}

// Gives the distance in device pixels. A missing or non-finite gaze counts as the centre, and the
// rest are clamped to the reach. Within it, a move from (0, 0) to (3, 4) at size 50 and ratio 2 is
// 5 * 0.5 * 2 = 5 pixels.
double VelmorDropView::gazeStepPixels(std::optional<VelmorPoint> from, std::optional<VelmorPoint> to,
                                      double size, double ratio) {
    const auto reach = [](std::optional<VelmorPoint> g) {
        if (!g || !std::isfinite(g->x) || !std::isfinite(g->y)) return VelmorPoint{0, 0};
        return VelmorPoint{std::clamp(g->x, -VelmorCharacter::kGazeReachX, VelmorCharacter::kGazeReachX),
                           std::clamp(g->y, -VelmorCharacter::kGazeReachY, VelmorCharacter::kGazeReachY)};
    };
    const VelmorPoint a = reach(from), b = reach(to);
    return std::hypot(b.x - a.x, b.y - a.y) * size / 100 * ratio;
}

// m_easing stays set after the clock has settled, so linked() is asked too; with no hold pending
// and no ease running, nothing happens.
void VelmorDropView::gazeMoving() {
    // An ease under way stops too: at 60 frames a second it would chase a gaze that keeps changing.
    if (m_gazeHold != 0 || (m_easing && !m_spec.moving && m_clock.linked())) holdGaze();
}

// Each call restarts the wait, so easing begins once m_gazeHoldSeconds pass without another. An
// ease under way is switched off first, and the clock is adjusted for that.
void VelmorDropView::holdGaze() {
    Clock& clock = m_environment->clock();
    clock.cancel(m_gazeHold);
    if (std::exchange(m_easing, false)) runClock();
    m_gazeHold = clock.callAfter(m_gazeHoldSeconds, [this] {
        // Zero marks that no hold is pending, which gazeMoving() tests.
        m_gazeHold = 0;
        m_easing = true;
        runClock();
    });
}

// Applied when the picture is copied to the screen, so a repaint is enough and no frame is drawn
// anew.
void VelmorDropView::setOpacity(double opacity) {
    if (m_opacity == opacity) return;
    m_opacity = opacity;
    update();
}

// Affects the clock alone; render() still draws when a setter calls it on an unseen page.
void VelmorDropView::setPageSeen(bool seen) {
    if (m_pageSeen == seen) return;
    m_pageSeen = seen;
    runClock();
}

}  // namespace velmor
