// The cost of one frame of the character: the simulation step, the render at a device pixel ratio
// of 2 into the view's reused image, and the hand-off of that image to the window, per mood, at the island's
// size (a 36-point drop) and the floating one (80 points), both with 30 units of overflow. Also the
// layer blur beside a plain two-dimensional Gaussian of the same sigma. Each tick reports the median
// and 99th percentile of its ticks and its heap allocations per tick once warm.
//
//   CharacterFrameBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "Velmor/character/VelmorCharacter.h"
#include "Velmor/characterview/VelmorBlur.h"
#include "Velmor/characterview/VelmorDropRenderer.h"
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

void registerTicks() {
    for (VelmorMood mood : kAllMoods) {
        for (double size : {36.0, 80.0}) {
            const std::string name = std::string("Tick/") + std::string(rawValue(mood)) + "/" +
                                     (size < 60 ? "island36" : "floating80");
            benchmark::RegisterBenchmark(name.c_str(), [mood, size](benchmark::State& s) {
                tick(s, mood, size);
            })->Unit(benchmark::kMicrosecond);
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

void blurNaive(benchmark::State& state) {
    const QImage src = blob();
    QImage img = src.copy();
    for (auto _ : state) {
        VelmorBlur::naiveGaussian(img, img.rect(), 9.6);
        benchmark::DoNotOptimize(img.constBits());
    }
}
BENCHMARK(blurNaive)->Unit(benchmark::kMicrosecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    registerTicks();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
