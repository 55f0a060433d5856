/*
 * Gives VelmorShell its platform facilities as fakes and tallies how often each factory is called.
 * A test makes the struct, passes deps() to the shell and then reads the tally by facility name.
 * The factories point back into the struct, so it must stay in place and outlive the shell:
 * declare it first. Places is not faked; it is the current user's, so the test run has to supply a
 * private home.
 */
#pragma once
// The whole application's desktop facilities as fakes, for the tests that put the shell together
// as the program does.

#include <map>
#include <memory>
#include <string>

#include "Velmor/schedule/FakeDueTimer.h"
#include "Velmor/shell/VelmorShell.h"
#include "platform/audio/FakeAudioCapture.h"
#include "platform/calendar/FakeCalendarSource.h"
#include "platform/crossings/FakePointerCrossings.h"
#include "platform/filechooser/FakeDesktopFileChooser.h"
#include "platform/instance/FakeSingleInstance.h"
#include "platform/motion/FakeReduceMotion.h"
#include "platform/notices/FakeDesktopNotices.h"
#include "platform/panelhints/FakePanelHints.h"
#include "platform/pointer/FakePointerMonitor.h"
#include "platform/raise/FakeWindowRaiser.h"
#include "platform/reveal/FakeFileReveal.h"
#include "platform/screens/FakeScreens.h"
#include "platform/sleep/FakeSleepWatch.h"
#include "platform/speech/FakeSpeechRecognizer.h"
#include "platform/tray/FakeStatusItem.h"
#include "platform/usertimers/FakeUserTimers.h"
#include "platform/watch/FakeFileWatch.h"

namespace velmor {

// The fakes' factories, each counting what it made. Named one by one: a facility added to
// VelmorShell::Deps does not compile here until the test has a fake for it.
struct ShellFakeDesktop {
    // Indexing a name not made yet adds it at 0, so a test can ask about a facility the shell did
    // not reach.
    std::map<std::string, int> made;

    // The arguments are kept by value and reused for each fake; a shared_ptr among them is
    // therefore shared by the fakes of that factory.
    template <typename Fake, typename... Args>
    auto maker(const std::string& name, Args... args) {
        // Takes and drops whatever the shell passes, so one lambda fits factories of different
        // signatures.
        return [this, name, args...](auto&&...) {
            ++made[name];
            return std::make_unique<Fake>(args...);
        };
    }

    VelmorShell::Deps deps() {
        // Designated initializers must follow the order in which Deps declares its members.
        VelmorShell::Deps d{
            .places = Places::forCurrentUser(),
            .singleInstance = maker<FakeSingleInstance>("singleInstance"),
            .fileReveal = maker<FakeFileReveal>("fileReveal"),
            .fileWatch = maker<FakeFileWatch>("fileWatch"),
            .calendarSource = maker<FakeCalendarSource>("calendarSource"),
            .audioCapture =
                maker<FakeAudioCapture>("audioCapture", std::make_shared<FakeAudioCapture::Script>()),
            .speechRecognizer = [this](const std::string& locale) -> std::shared_ptr<SpeechRecognizer> {
                // Written out because the fake needs the locale, which maker() would drop, and the
                // result is a shared_ptr.
                ++made["speechRecognizer"];
                return std::make_shared<FakeSpeechRecognizer>(locale);
            },
            .dueTimer = maker<FakeDueTimer>("dueTimer"),
            .sleepWatch = maker<FakeSleepWatch>("sleepWatch"),
            .reduceMotion = maker<FakeReduceMotion>("reduceMotion"),
            .windowRaiser = maker<FakeWindowRaiser>("windowRaiser"),
            .desktopNotices = maker<FakeDesktopNotices>("desktopNotices"),
            .userTimers = maker<FakeUserTimers>("userTimers"),
            .statusItem = maker<FakeStatusItem>("statusItem"),
            .screens = maker<FakeScreens>("screens"),
            .pointerMonitor = maker<FakePointerMonitor>("pointerMonitor"),
            .pointerCrossings = maker<FakePointerCrossings>("pointerCrossings"),
            .panelHints = maker<FakePanelHints>("panelHints"),
            .fileChooser = maker<FakeDesktopFileChooser>("fileChooser"),
            .microphoneInUse =
                [this] {
                    // Counts questions asked, as nothing is made here.
                    ++made["microphoneInUse"];
                    return false;
                },
        };
        return d;
    }
};

}  // namespace velmor
