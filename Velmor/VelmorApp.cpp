// The application's entry point. Start-up order lives in the shell; main stays thin.
#include <QApplication>
#include <csignal>

#include "Velmor/shell/AppLog.h"

int main(int argc, char** argv) {
    std::signal(SIGPIPE, SIG_IGN);
    QApplication app(argc, argv);
    QApplication::setApplicationName("Velmor");
    QApplication::setQuitOnLastWindowClosed(false);
    velmor::appendAppLog("Velmor: started");
    return QApplication::exec();
}
