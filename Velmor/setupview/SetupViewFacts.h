#pragma once
// What the setup and settings views read of subsystems besides setup, and the few things they
// ask of them. An empty entry means the neighbour is not there yet; the views then say so plainly
// instead of pretending. Main thread.

#include <QObject>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/setup/SetupProblems.h"

namespace velmor {

struct SetupViewFacts {
    std::function<VelmorHelperState()> helperState;
    std::function<std::optional<std::string>()> helperLine;
    std::function<void()> checkAgain;  // the runner check: installed, then its version
    std::function<void()> quit;        // once Velmor itself was removed: there is nothing to install
    // The version the installed runner reported, else the one its file says; none while unknown.
    std::function<std::optional<int>()> runnerVersion;
    // The AI route: its raw value, choosing one, whether its check says ready.
    std::function<std::string()> route;
    std::function<void(const std::string&)> setRoute;
    std::function<bool()> routeReady;
    // Calls `changed` whenever the routes' checks change, for as long as `context` lives.
    std::function<void(QObject* context, std::function<void()> changed)> watchRoutes;
    std::function<QWidget*(QWidget*)> yourAI;                 // the compact "Your AI" view
    std::function<QWidget*(QWidget*)> folderList;             // the compact project folder list
    std::function<std::optional<std::string>()> folderShown;  // the folder as config.json writes it
    // The first Today: starts the run (the setup page's; the settings page has no such step).
    std::function<bool()> writeToday;
    std::function<bool()> todayRunning;
    std::function<bool()> todayWritten;                        // a Today page exists
    std::function<std::optional<std::string>()> todayFailure;  // the last Today run's failure
    std::function<bool()> todayRunnerReady;                    // a Today run can start
    std::function<void()> openToday;                           // opens the Today page
    std::function<bool()> isDemo;
    // The problem lines' facts and fixes.
    std::function<SetupProblems::Facts()> problems;
    std::function<void(SetupProblems::Fix)> fix;
};

}  // namespace velmor
