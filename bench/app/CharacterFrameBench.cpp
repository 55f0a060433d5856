// The cost of one frame of the character: the simulation step, the render at a device pixel ratio
// of 2 into the view's reused image, and the hand-off of that image to the window, per mood, at the island's
// size (a 36-point drop) and the floating one (80 points), both with 30 units of overflow. Also the
// layer blur beside the usual plain blur of the same sigma (three box passes each way, running
// sums in scalar code). ShapedTick is the floating drop's frame as a window without a compositing
// manager pays it: flat, hardened, and the window's shape scanned. Each tick reports the median and 99th
// percentile of its ticks, its processor time over all threads (the paint thread included) and its heap
// allocations per tick once warm. WindowTick is what the app pays per frame under a display: the
// character's view in a window of its own draws its frame, paints it into the window's backing
// store and uploads it to the X server, waiting for the server to have it; the shaped form also
// scans the picture for its drawn part and sends the window that shape when it changed. It runs
// only on the X platform (DISPLAY set), at the display's pixel ratio (QT_SCALE_FACTOR=2 for 2).
//
//   CharacterFrameBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QRegion>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "Velmor/character/VelmorCharacter.h"
#include "Velmor/characterview/FloatingPanel.h"
#include "Velmor/characterview/VelmorBlur.h"
#include "Velmor/characterview/VelmorDropRenderer.h"
#include "Velmor/characterview/VelmorDropView.h"
#include "Velmor/characterview/VelmorPaintThread.h"
#include "bench/app/AllocationCount.h"
#include "bench/app/TickTimes.h"

namespace {

using namespace velmor;

void tick(benchmark::State& state, VelmorMood mood, double size) {
    const double overflow = 30, dpr = 2;
    VelmorCharacter c(VelmorMood::Liquid, size, VelmorTheme::Notch, VelmorRandom{1, false});
    c.enter(mood);
    VelmorFrame f;
    f.particles.reserve(VelmorCharacter::kMaxParticles);
    const double d = (100 + 2 * overflow) * size / 100;
    const int px = static_cast<int>(std::ceil(d * dpr));
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // The hand-off: the view's paint event lays the picture on the window's backing store.
    QImage window(px, px, QImage::Format_ARGB32_Premultiplied);
    window.setDevicePixelRatio(dpr);
    double t = 0;
    auto one = [&] {
        c.frame(t += 1.0 / 60, f);
        VelmorPaintThread::run([&] {
            image.fill(Qt::transparent);
            QPainter p(&image);
            VelmorDropRenderer(size, VelmorTheme::Notch, overflow).draw(f, p, nullptr);
        });
        window.fill(Qt::transparent);
        QPainter w(&window);
        w.drawImage(QPointF(0, 0), image);
        w.end();
        benchmark::DoNotOptimize(window.constBits());
    };
    // Warm: particles alive, scratch layers sized.
    for (int i = 0; i < 600; ++i) one();
    bench::TickTimes times;
    const long before = bench::allocations();
    for (auto _ : state) times.time(one);
    bench::countAllocations(state, before);
    times.report(state);
}

// What a shaped window (no compositing manager) pays per frame on top: the flat drawing, its
// hardened edge, the picture laid on the window, and the window's shape scanned from it. The X
// upload itself is the server's and not timed here.
void shapedTick(benchmark::State& state, VelmorMood mood) {
    const double overflow = 30, dpr = 2, size = 80;
    VelmorCharacter c(VelmorMood::Liquid, size, VelmorTheme::Dark, VelmorRandom{1, false});
    c.enter(mood);
    VelmorFrame f;
    f.particles.reserve(VelmorCharacter::kMaxParticles);
    const int px = static_cast<int>(std::ceil((100 + 2 * overflow) * size / 100 * dpr));
    QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    QImage window(px, px, QImage::Format_ARGB32_Premultiplied);
    window.setDevicePixelRatio(dpr);
    double t = 0;
    auto one = [&] {
        c.frame(t += 1.0 / 60, f);
        VelmorPaintThread::run([&] {
            image.fill(Qt::transparent);
            QPainter p(&image);
            VelmorDropRenderer(size, VelmorTheme::Dark, overflow, false).draw(f, p, nullptr);
        });
        VelmorDropView::harden(image);
        window.fill(Qt::transparent);
        QPainter w(&window);
        w.drawImage(QPointF(0, 0), image);
        w.end();
        const QRegion shape = FloatingPanel::logicalRegion(FloatingPanel::drawnRegion(window), dpr);
        benchmark::DoNotOptimize(shape.rectCount());
    };
    for (int i = 0; i < 600; ++i) one();
    bench::TickTimes times;
    const long before = bench::allocations();
    for (auto _ : state) times.time(one);
    bench::countAllocations(state, before);
    times.report(state);
}

// One frame as the app pays it, under a display: see the file's comment.
void windowTick(benchmark::State& state, VelmorMood mood, double size, VelmorTheme theme, bool shaped) {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11) {
        state.SkipWithError("needs the X platform");
        return;
    }
    xcb_connection_t* connection = x11->connection();
    auto sync = [connection] {
        std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    };
    QWidget window(nullptr, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    window.setAttribute(Qt::WA_TranslucentBackground);
    VelmorDropView::Spec spec{.mood = mood, .size = size, .theme = theme, .moving = false, .flat = shaped};
    auto* view = new VelmorDropView(spec, VelmorRandom{1, false}, &window);
    const int side = static_cast<int>(std::ceil(view->side()));
    view->setGeometry(0, 0, side, side);
    window.resize(side, side);
    window.show();
    for (int i = 0; i < 1000 && !(window.windowHandle() && window.windowHandle()->isExposed()); ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        sync();
    }
    QRegion shape;
    double t = view->clock().now();
    auto one = [&] {
        view->render(t += 1.0 / 60);
        if (shaped) {
            const QRegion drawn = view->drawnRegion().value_or(QRegion(window.rect()));
            if (drawn != shape) {
                shape = drawn;
                window.setMask(shape.isEmpty() ? QRegion(0, 0, 1, 1) : shape);
            }
        }
        window.repaint(view->geometry());
        sync();
    };
    for (int i = 0; i < 600; ++i) one();
    bench::TickTimes times;
    const long before = bench::allocations();
    for (auto _ : state) times.time(one);
    bench::countAllocations(state, before);
    times.report(state);
    state.counters["dpr"] = window.devicePixelRatioF();
}

void registerTicks() {
    for (VelmorMood mood : kAllMoods) {
        const std::string mid = std::string("/") + std::string(rawValue(mood));
        benchmark::RegisterBenchmark(
            ("WindowTick" + mid + "/island36").c_str(),
            [mood](benchmark::State& s) { windowTick(s, mood, 36, VelmorTheme::Notch, false); })
            ->Unit(benchmark::kMicrosecond)
            ->MeasureProcessCPUTime();
        benchmark::RegisterBenchmark(
            ("WindowTick" + mid + "/floating80-shaped").c_str(),
            [mood](benchmark::State& s) { windowTick(s, mood, 80, VelmorTheme::Dark, true); })
            ->Unit(benchmark::kMicrosecond)
            ->MeasureProcessCPUTime();
    }
    for (VelmorMood mood : kAllMoods) {
        const std::string name = std::string("ShapedTick/") + std::string(rawValue(mood)) + "/floating80";
        benchmark::RegisterBenchmark(name.c_str(), [mood](benchmark::State& s) { shapedTick(s, mood); })
            ->Unit(benchmark::kMicrosecond)
            ->MeasureProcessCPUTime();
    }
    for (VelmorMood mood : kAllMoods) {
        for (double size : {36.0, 80.0}) {
            const std::string name = std::string("Tick/") + std::string(rawValue(mood)) + "/" +
                                     (size < 60 ? "island36" : "floating80");
            benchmark::RegisterBenchmark(name.c_str(),
                                         [mood, size](benchmark::State& s) { tick(s, mood, size); })
                ->Unit(benchmark::kMicrosecond)
                ->MeasureProcessCPUTime();
        }
    }
}

void simulationOnly(benchmark::State& state) {
    VelmorCharacter c(VelmorMood::Liquid, 80, VelmorTheme::Dark, VelmorRandom{1, false});
    c.enter(VelmorMood::Thinking);
    VelmorFrame f;
    double t = 0;
    for (auto _ : state) {
        c.frame(t += 1.0 / 60, f);
        benchmark::DoNotOptimize(f.points.data());
    }
}
BENCHMARK(simulationOnly)->Unit(benchmark::kMicrosecond);

// The back glow of the floating drop at DPR 2: sigma 9.6 pixels over its body's region.
QImage blob() {
    QImage img(160, 160, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(90, 166, 255));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(40, 30, 80, 96));
    return img;
}

void blurLayer(benchmark::State& state) {
    const QImage src = blob();
    QImage img = src.copy();
    for (auto _ : state) {
        VelmorBlur::gaussian(img, img.rect(), 9.6);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(blurLayer)->Unit(benchmark::kMicrosecond);

// The usual plain blur: three box passes across and three down (their widths chosen to come
// closest to a Gaussian of the sigma), each a running sum per channel, edges counting as zero, in
// scalar integer code, with no vector tricks.
void plainBoxBlur(QImage& image, QRect rect, double sigma) {
    rect = rect.intersected(image.rect());
    if (rect.isEmpty()) return;
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0) --lower;
    const int upper = lower + 2;
    const int lowerCount = static_cast<int>(
        std::lround((12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4)));
    const int w = rect.width(), h = rect.height();
    std::vector<QRgb> line(static_cast<std::size_t>(std::max(w, h)));
    auto boxPass = [&](int count, int length, int radius, auto pixel) {
        const std::uint32_t width = static_cast<std::uint32_t>(2 * radius + 1);
        for (int n = 0; n < count; ++n) {
            for (int i = 0; i < length; ++i) line[static_cast<std::size_t>(i)] = pixel(n, i);
            std::uint32_t sum[4] = {0, 0, 0, 0};
            auto add = [&](int i, int sign) {
                if (i < 0 || i >= length) return;
                const QRgb p = line[static_cast<std::size_t>(i)];
                sum[0] += static_cast<std::uint32_t>(sign * qAlpha(p));
                sum[1] += static_cast<std::uint32_t>(sign * qRed(p));
                sum[2] += static_cast<std::uint32_t>(sign * qGreen(p));
                sum[3] += static_cast<std::uint32_t>(sign * qBlue(p));
            };
            for (int i = 0; i < radius; ++i) add(i, 1);
            for (int i = 0; i < length; ++i) {
                add(i + radius, 1);
                pixel(n, i) =
                    qRgba(int(sum[1] / width), int(sum[2] / width), int(sum[3] / width), int(sum[0] / width));
                add(i - radius, -1);
            }
        }
    };
    const int stride = static_cast<int>(image.bytesPerLine() / 4);
    QRgb* origin = reinterpret_cast<QRgb*>(image.bits()) + rect.top() * stride + rect.left();
    for (int pass = 0; pass < 3; ++pass) {
        const int radius = ((pass < lowerCount ? lower : upper) - 1) / 2;
        boxPass(h, w, radius, [&](int y, int x) -> QRgb& { return origin[y * stride + x]; });
        boxPass(w, h, radius, [&](int x, int y) -> QRgb& { return origin[y * stride + x]; });
    }
}

void blurPlainBoxes(benchmark::State& state) {
    const QImage src = blob();
    QImage img = src.copy();
    for (auto _ : state) {
        plainBoxBlur(img, img.rect(), 9.6);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(blurPlainBoxes)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Under a display the window ticks run on it; the others draw into images either way.
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    registerTicks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
