// Asks for one folder through the panels the app uses, with the desktop's dialog on the session
// bus, and prints the answer: "chosen PATH…" or "nothing". The note's window is titled with the
// sentence so that the test can find it on screen.
#include <QApplication>
#include <QTimer>
#include <cstdio>

#include "Velmor/ui/VelmorPanels.h"
#include "platform/filechooser/DesktopFileChooser.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 4) {
        std::fprintf(stderr, "usage: panel_note_probe TITLE MESSAGE FOLDER\n");
        return 2;
    }
    velmor::VelmorPanels::setDesktopChooser(velmor::makeDesktopFileChooser());
    velmor::PanelRequest request;
    request.title = argv[1];
    request.prompt = "Allow";
    request.message = argv[2];
    request.startDir = argv[3];
    request.chooseFolders = true;
    request.chooseFiles = false;
    int status = 0;
    QTimer::singleShot(0, [&] {
        const auto chosen = velmor::VelmorPanels::run(request);
        if (!chosen) {
            std::printf("nothing\n");
        } else {
            std::printf("chosen");
            for (const std::string& path : *chosen) std::printf(" %s", path.c_str());
            std::printf("\n");
        }
        std::fflush(stdout);
        app.quit();
    });
    app.exec();
    return status;
}
