// The settings page with one key of config.json changed: showing the change by re-reading the
// file into the open page, beside building the page anew (the change must show in at most 15 %
// of that). Also the resident memory over 1,000 reloads, which must stay flat.
//
//   SettingsReloadBench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <QApplication>
#include <QLineEdit>
#include <QSettings>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>

#include "Velmor/core/GrantsAccess.h"
#include "Velmor/folder/VelmorConfig.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/setup/VelmorManualModel.h"
#include "Velmor/setup/VelmorOrdersModel.h"
#include "Velmor/setup/VelmorSettingsVisit.h"
#include "Velmor/setup/VelmorSkillsModel.h"
#include "Velmor/setupview/VelmorSettingsPage.h"
#include "tests/support/DirectConfigFile.h"

namespace {

using namespace velmor;

// Stands in for the grants store: no key counts as a grant, reads find nothing and writes are
// dropped.
class NoGrants : public GrantsAccess {
public:
    bool isGrantKey(const std::string&) const override { return false; }
    std::optional<nlohmann::json> value(const std::string&) const override { return std::nullopt; }
    void set(const std::string&, const std::optional<nlohmann::json>&) override {}
};

// A throwaway home folder with the settings objects wired to it. Member order matters: the config
// and places are given pointers to the members above them, and being declared later they are
// destroyed first.
struct Fixture {
    std::string root;
    std::unique_ptr<QSettings> settings;
    DirectConfigFile files;
    NoGrants grants;
    std::unique_ptr<VelmorFolder> folder;
    std::unique_ptr<VelmorConfig> config;
    std::unique_ptr<VelmorPlaces> places;
    VelmorManualModel manual{DirectorVerbs{}};
    VelmorOrdersModel orders{DirectorVerbs{}};
    VelmorSkillsModel skills{DirectorVerbs{}};
    VelmorSettingsVisit visit;

    Fixture() {
        char tmpl[] = "/tmp/velmor-settings-bench-XXXXXX";
        root = ::mkdtemp(tmpl);
        std::filesystem::create_directories(root + "/home/Velmor/engine");
        std::filesystem::create_directories(root + "/home/Velmor/data");
        ::chmod((root + "/home/Velmor").c_str(), 0700);
        ::chmod((root + "/home/Velmor/data").c_str(), 0700);
        // The file has to exist before the first reload below. 7 lies outside the 20 to 319 that
        // the benchmarks write, so their first write is a real change.
        write(7);
        settings =
            std::make_unique<QSettings>(QString::fromStdString(root + "/Velmor.conf"), QSettings::IniFormat);
        folder =
            std::make_unique<VelmorFolder>(settings.get(), root + "/support", root + "/home", PanelRun{});
        config = std::make_unique<VelmorConfig>(folder.get(), &files, &grants);
        places = std::make_unique<VelmorPlaces>(folder.get(), settings.get(), &files, *config, root + "/home",
                                                nullptr, PanelRun{});
        // The folder is chosen first, because the config is built on it and the reload that
        // follows reads through it.
        folder->use(root + "/home/Velmor", false, std::nullopt);
        config->reload();
    }
    ~Fixture() { std::filesystem::remove_all(root); }
    // The stream is a temporary, so it is flushed and closed when the statement ends and a reload
    // straight afterwards finds the complete file.
    void write(int lines) const {
        std::ofstream(root + "/home/Velmor/data/config.json", std::ios::trunc)
            << R"({"week_ends": "friday", "read_sessions": true, "now_max_lines": )" << lines << "}\n";
    }
    // Hands out raw pointers into this fixture, so a page must not outlive it.
    VelmorSettingsPage::Deps parts() {
        VelmorSettingsPage::Deps p;
        p.config = config.get();
        p.manual = &manual;
        p.orders = &orders;
        p.skills = &skills;
        p.visit = &visit;
        p.folderChosen = [] { return true; };
        p.isDemo = [] { return false; };
        p.version = "bench";
        return p;
    }
};

// Built on first use and shared by the benchmarks, so config.json still holds the last value
// written when the next one starts.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// Resident memory in KiB from Linux's /proc, or 0 when the line is absent. "VmRSS:" is six
// characters; stol skips the blanks after it and stops at the unit.
long rssKb() {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0;
}

void ReloadOneKey(benchmark::State& state) {
    Fixture& f = fixture();
    VelmorSettingsPage page(f.parts());
    page.resize(760, 900);
    page.show();
    QApplication::processEvents();
    // Looked up once, outside the timed loop. The reload has to update this same widget, since the
    // pointer is read after each one.
    auto* lines = page.findChild<QLineEdit*>("limit-now_max_lines");
    int n = 20;
    for (auto _ : state) {
        // The remainder is taken before the addition, so values run from 20 to 319: n = 21 writes
        // 41, n = 299 writes 319, n = 300 writes 20. Neighbouring iterations always differ, so
        // each reload has a change to show.
        f.write(++n % 300 + 20);
        f.config->reload();
        QApplication::processEvents();
        benchmark::DoNotOptimize(lines->text());
    }
    // Checked once after timing, against the last value written, so that a page which ignores
    // reloads can't pass as a fast one.
    if (lines->text().toInt() != n % 300 + 20) state.SkipWithError("the change did not show");
}
BENCHMARK(ReloadOneKey)->Unit(benchmark::kMicrosecond);

// The baseline for ReloadOneKey, with the same size and event handling. Deleting the page is part
// of the measured time.
void BuildPageAnew(benchmark::State& state) {
    Fixture& f = fixture();
    for (auto _ : state) {
        auto* page = new VelmorSettingsPage(f.parts());
        page->resize(760, 900);
        page->show();
        QApplication::processEvents();
        delete page;
    }
}
BENCHMARK(BuildPageAnew)->Unit(benchmark::kMicrosecond);

// 1,000 reloads after a warm-up: the growth of resident memory, in KiB, as a counter.
void ResidentOverReloads(benchmark::State& state) {
    Fixture& f = fixture();
    VelmorSettingsPage page(f.parts());
    page.show();
    // Lets first-time allocations settle, so they don't count as growth.
    for (int i = 0; i < 200; ++i) {
        f.write(i % 300 + 20);
        f.config->reload();
        QApplication::processEvents();
    }
    long grown = 0;
    for (auto _ : state) {
        // Both readings sit inside the one iteration, around the 1,000 reloads. The difference is
        // signed and can be negative if memory was given back.
        const long before = rssKb();
        for (int i = 0; i < 1000; ++i) {
            f.write(i % 300 + 20);
            f.config->reload();
            QApplication::processEvents();
        }
        grown = rssKb() - before;
    }
    state.counters["rss_growth_kib"] = static_cast<double>(grown);
}
// Pinned to one iteration, as the loop inside already does the 1,000 reloads.
BENCHMARK(ResidentOverReloads)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Widgets need the application object, and it reads the platform variable as it is
    // constructed, so the variable is set first.
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
