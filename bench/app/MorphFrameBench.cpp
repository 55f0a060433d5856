// The cost of the shape morph: the contour tracer on the flame's body field beside only sampling
// the same field into an array on the same grid; one engine step per form at the floating size;
// and a whole flame-to-water cross-fade tick (engine and render at a device pixel ratio of 2) with
// the median and 99th percentile of its ticks. Each reports its heap allocations per iteration once
// warm.
//
//   MorphFrameBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include "Velmor/character/March.h"
#include "Velmor/character/MorphShapes.h"
#include "Velmor/character/MorphTable.h"
#include "Velmor/character/VelmorMorph.h"
#include "Velmor/characterview/VelmorDropRenderer.h"
#include "Velmor/characterview/VelmorMorphPicture.h"
#include "Velmor/characterview/VelmorPaintThread.h"
#include "bench/app/AllocationCount.h"
#include "bench/app/TickTimes.h"

namespace {

using namespace velmor;

// The flame's body field at rest heights, as its shape builder traces it.
double flameBody(double x, double y) {
    const double M = morph::cone(x, y, 50, 64.5, 23.5, 1.4, 40, 0.02);
    const double L = morph::cone(x, y, 35, 62, 10, 0.5, 22, 0.12);
    const double R = morph::cone(x, y, 65, 61.5, 10.5, 0.5, 24, -0.1);
    return std::max(morph::smin(morph::smin(M, L, 6), R, 6), y - 88);
}

void marchFlame(benchmark::State& state) {
    March march;
    std::vector<Loop> loops;
    march.runInto(flameBody, 10, 90, -16, 90, 1.15, loops);
    const long before = bench::allocations();
    for (auto _ : state) {
        march.runInto(flameBody, 10, 90, -16, 90, 1.15, loops);
        benchmark::DoNotOptimize(loops.data());
    }
    bench::countAllocations(state, before);
}
BENCHMARK(marchFlame)->Unit(benchmark::kMicrosecond);

void sampleFlame(benchmark::State& state) {
    const int nx = int(std::floor(80 / 1.15)) + 2;
    const int ny = int(std::floor(106 / 1.15)) + 2;
    std::vector<double> v(std::size_t(nx * ny));
    for (auto _ : state) {
        for (int j = 0; j < ny; ++j) {
            for (int i = 0; i < nx; ++i)
                v[std::size_t(j * nx + i)] = flameBody(10 + i * 1.15, -16 + j * 1.15);
        }
        benchmark::DoNotOptimize(v.data());
    }
}
BENCHMARK(sampleFlame)->Unit(benchmark::kMicrosecond);

void engineStep(benchmark::State& state, VelmorForm form) {
    VelmorMorph m(std::make_unique<VelmorCharacter>(VelmorMood::Liquid, 80, VelmorTheme::Notch,
                                                    VelmorRandom{1, false}));
    VelmorFrame f;
    double t = 0;
    m.go(form, false);
    for (int i = 0; i < 180; ++i) m.frame(t += 1.0 / 60, 30, 80, f);
    const long before = bench::allocations();
    for (auto _ : state) {
        m.frame(t += 1.0 / 60, 30, 80, f);
        benchmark::DoNotOptimize(m.data().points.data());
    }
    bench::countAllocations(state, before);
}

void crossFade(benchmark::State& state) {
    const double size = 80, overflow = 30, dpr = 2;
    VelmorMorph m(std::make_unique<VelmorCharacter>(VelmorMood::Liquid, size, VelmorTheme::Notch,
                                                    VelmorRandom{1, false}));
    VelmorFrame f;
    const double d = (100 + 2 * overflow) * size / 100;
    QImage image(int(std::ceil(d * dpr)), int(std::ceil(d * dpr)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    double t = 0;
    int frame = 0;
    VelmorMorphLayers layers;
    // Flame for a second and a half, then water, over and over: every tick is inside a cross-fade or
    // a form settling.
    auto tick = [&] {
        if (frame % 90 == 0)
            m.go(m.form() == VelmorForm::Flame ? VelmorForm::Water : VelmorForm::Flame, false);
        ++frame;
        m.frame(t += 1.0 / 60, overflow, size, f);
        VelmorPaintThread::run([&] {
            image.fill(Qt::transparent);
            QPainter p(&image);
            VelmorMorphPicture picture(m.data(), m.look(), size, overflow, layers);
            VelmorDropRenderer(size, VelmorTheme::Notch, overflow).draw(f, p, &picture, m.data().points);
        });
        benchmark::DoNotOptimize(image.constBits());
    };
    for (int i = 0; i < 180; ++i) tick();  // warm: both forms met, scratch layers sized
    bench::TickTimes times;
    const long before = bench::allocations();
    for (auto _ : state) times.time(tick);
    bench::countAllocations(state, before);
    times.report(state);
}
BENCHMARK(crossFade)->Unit(benchmark::kMicrosecond);

void registerSteps() {
    for (VelmorForm form : morph::kMorphForms) {
        const std::string name = std::string("EngineStep/") + std::string(rawValue(form));
        benchmark::RegisterBenchmark(name.c_str(), [form](benchmark::State& s) { engineStep(s, form); })
            ->Unit(benchmark::kMicrosecond)
            ->MeasureProcessCPUTime();
    }
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    registerSteps();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
