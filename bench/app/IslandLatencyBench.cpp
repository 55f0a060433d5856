// Time from a permission request reaching the socket to the approval card being painted on the
// island. A socket pair stands in for the hook server's connection: the request line is written
// to one end, read on the main thread through a socket notifier, parsed, published on the board,
// handed over to the island, laid out and painted. Target: under 50 ms.
//
// Two moments are timed: the island's first frame (the panel repaints as its outline starts to
// open on the card) and the card's own first paint. The card's content fades in 0.14 s after the
// island starts to expand, by design, so the second includes that delay.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <nlohmann/json.hpp>

#include "Velmor/core/QtClock.h"
#include "Velmor/island/IslandCardView.h"
#include "Velmor/island/IslandNeighbours.h"
#include "Velmor/island/IslandWindowController.h"
#include "Velmor/island/VelmorBoardCard.h"
#include "Velmor/island/VelmorIsland.h"
#include "Velmor/island/VelmorNotch.h"
#include "bench/app/IslandBenchBoard.h"
#include "tests/app/island/QuietNeighbours.h"

namespace {

using namespace velmor;

// Counts paints of the card, whichever widget of it paints.
class PaintWatch : public QObject {
public:
    int paints = 0;
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            ++paints;
        }
        return false;
    }
};

void permissionRequestToPaint(benchmark::State& state, bool cardContent) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    QtClock clock;
    VelmorIsland island;
    VelmorNotch notch{island};
    bench::IslandBenchBoard board;
    IslandNeighbours neighbours(test::quietNeighbours());
    IslandWindowController window(IslandContext{island, board, neighbours, clock, notch}, IslandDesktop{});
    PaintWatch watch;
    PaintWatch panelWatch;
    window.panel()->installEventFilter(&panelWatch);

    std::string buffer;
    QSocketNotifier notifier(fds[1], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char chunk[4096];
        const ssize_t n = ::read(fds[1], chunk, sizeof chunk);
        if (n <= 0) {
            return;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
        const auto newline = buffer.find('\n');
        if (newline == std::string::npos) {
            return;
        }
        const auto request = nlohmann::json::parse(buffer.substr(0, newline));
        buffer.erase(0, newline + 1);
        BoardApproval approval;
        approval.id = request.at("id").get<std::string>();
        approval.tool = request.at("tool_name").get<std::string>();
        approval.detail = request.at("tool_input").at("command").get<std::string>();
        approval.folder = "project";
        board.set(approval);
    });

    int round = 0;
    for (auto _ : state) {
        const std::string line = nlohmann::json{{"id", "req-" + std::to_string(++round)},
                                                {"tool_name", "Bash"},
                                                {"tool_input", {{"command", "npm test -- --watch=false"}}}}
                                     .dump() +
                                 "\n";
        QElapsedTimer timer;
        timer.start();
        panelWatch.paints = 0;
        if (::write(fds[0], line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
            state.SkipWithError("write failed");
            break;
        }
        // Paint events of the card itself: it is new on every round.
        while (true) {
            QApplication::processEvents(QEventLoop::AllEvents, 5);
            IslandCardView* view = window.panel()->cardView();
            if (view && view->boardCard()->content() &&
                !view->boardCard()->content()->property("watched").toBool()) {
                view->boardCard()->content()->setProperty("watched", true);
                view->boardCard()->content()->installEventFilter(&watch);
                watch.paints = 0;
            }
            const bool painted = cardContent ? watch.paints > 0
                                             : (panelWatch.paints > 0 && board.value.has_value() &&
                                                window.panel()->animating());
            if (painted || timer.elapsed() > 2000) {
                break;
            }
        }
        state.SetIterationTime(static_cast<double>(timer.nsecsElapsed()) / 1e9);
        state.PauseTiming();
        board.set(std::nullopt);
        for (int i = 0; i < 20; ++i) {
            QApplication::processEvents();
        }
        state.ResumeTiming();
    }
    ::close(fds[0]);
    ::close(fds[1]);
}
void BM_PermissionRequestToIslandFrame(benchmark::State& state) {
    permissionRequestToPaint(state, false);
}
void BM_PermissionRequestToPaintedCard(benchmark::State& state) {
    permissionRequestToPaint(state, true);
}
BENCHMARK(BM_PermissionRequestToIslandFrame)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_PermissionRequestToPaintedCard)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
