// The application's entry point. The start-up order lives in the shell; main stays thin.
#include <QApplication>
#include <QDir>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string_view>

#include <QDBusConnection>

#include "Velmor/core/AppLog.h"
#include "Velmor/reminders/ReminderTimers.h"
#include "Velmor/schedule/DueTimer.h"
#include "Velmor/shell/VelmorAppDelegate.h"
#include "Velmor/shell/VelmorShell.h"
#include "Velmor/ui/VelmorAppTheme.h"
#include "platform/audio/AudioCapture.h"
#include "platform/calendar/CalendarSource.h"
#include "platform/crossings/PointerCrossings.h"
#include "platform/display/PlatformChoice.h"
#include "platform/filechooser/DesktopFileChooser.h"
#include "platform/instance/SingleInstance.h"
#include "platform/microphone/MicrophoneInUse.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/notices/DesktopNotices.h"
#include "platform/panelhints/PanelHints.h"
#include "platform/places/Places.h"
#include "platform/pointer/PointerMonitor.h"
#include "platform/raise/WindowRaiser.h"
#include "platform/reveal/FileReveal.h"
#include "platform/screens/Screens.h"
#include "platform/sleep/SleepWatch.h"
#include "platform/speech/SpeechRecognizer.h"
#include "platform/tray/StatusItem.h"
#include "platform/usertimers/UserTimers.h"
#include "platform/watch/FileWatch.h"

int main(int argc, char** argv) {
    // The one place SIGPIPE is ignored, for the whole process: writing to a runner or a socket
    // whose reader went away fails with EPIPE instead of ending the application.
    std::signal(SIGPIPE, SIG_IGN);
    if (argc == 3 && std::string_view(argv[1]) == "--notify-reminder") {
        // A reminder timer's run while the application is closed: no window, no second instance.
        QCoreApplication core(argc, argv);
        const double now =
            std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
        return velmor::ReminderTimers::notify(
            argv[2], velmor::Places::forCurrentUser(), [] { return velmor::makeDesktopNotices(); }, now);
    }
    // Before Qt picks a platform of its own (its Wayland one, where installed).
    const velmor::PlatformChoice platform =
        velmor::choosePlatform(velmor::currentPlatformEnvironment(), velmor::xDisplayOpens);
    if (!platform.refusal.empty()) {
        std::fprintf(stderr, "%s\n", platform.refusal.c_str());
        if (auto log = velmor::AppLogWriter::inLogsFolder(velmor::Places::forCurrentUser())) {
            log->append(velmor::kAppLogFile, platform.refusal, velmor::kAppLogPattern);
            log->flush();
        }
        return 1;
    }
    if (!platform.platform.empty()) qputenv("QT_QPA_PLATFORM", platform.platform.c_str());
    QApplication app(argc, argv);
    // Ours alone: the programs Velmor starts choose their own platform.
    if (!platform.platform.empty()) qunsetenv("QT_QPA_PLATFORM");
    QApplication::setApplicationName("Velmor");
    QApplication::setDesktopFileName("velmor");
    // Before any window: what no view styles by hand draws dark and readable.
    velmor::VelmorAppTheme::apply(app);
    // Resolved here: a second start hands its arguments to the running Velmor, whose working
    // directory may be another.
    const std::string cwd = QDir::currentPath().toStdString();
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.push_back(velmor::VelmorAppDelegate::absoluteArgument(argv[i], cwd));
    using namespace velmor;
    VelmorShell shell(
        {
            .places = Places::forCurrentUser(),
            .singleInstance = [] { return makeSingleInstance(); },
            .fileReveal =
                [](std::function<void(const std::string&)> openFolder) {
                    return makeFileReveal(QDBusConnection::sessionBus(), std::move(openFolder));
                },
            .fileWatch = [] { return makeFileWatch(); },
            .calendarSource =
                [](CalendarSourceOptions options) { return makeCalendarSource(std::move(options)); },
            .audioCapture = [] { return makeAudioCapture(); },
            .speechRecognizer =
                [](const std::string& locale) { return makeSpeechRecognizer(locale, speechModelRoots()); },
            .dueTimer = [] { return makeRealtimeDueTimer(); },
            .sleepWatch = [] { return makeSleepWatch(); },
            .reduceMotion = [] { return makeReduceMotion(); },
            .windowRaiser = [] { return makeWindowRaiser(); },
            .desktopNotices = [] { return makeDesktopNotices(); },
            .userTimers = [] { return makeUserTimers(); },
            .statusItem = [] { return makeStatusItem(); },
            .screens = [] { return makeScreens(); },
            .pointerMonitor = [] { return makePointerMonitor(); },
            .pointerCrossings = [] { return makePointerCrossings(); },
            .panelHints = [] { return makePanelHints(); },
            .fileChooser = [] { return makeDesktopFileChooser(); },
            .microphoneInUse = [] { return microphoneInUse(); },
        },
        std::move(args));
    if (!shell.claimInstance()) return 0;  // the running Velmor took our links and folders
    shell.launch();
    return QApplication::exec();
}
