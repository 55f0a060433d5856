#pragma once
// The setup problems that are open right now, as short lines each with a fix: the runner files
// missing or out of date (or Velmor itself removed), a folder whose grant was not kept, questions never
// answered, and what this system needs besides (the sandbox tools of acting runs, a keyring for a key route,
// a notification server). One pure function over a snapshot of the facts, so the settings page, the Schedule
// page and the island's home view each show it their own way.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/runner/VelmorRunnerFiles.h"

namespace velmor {

struct SetupProblems {
    enum class Fix {
        StartFromDefaults,
        InstallHelper,
        QuitVelmor,
        ChooseFolder,
        AnswerQuestions,
        InstallTools,
        OpenKeyring,
        NoticeServer
    };
    struct Line {
        std::string text;
        std::string action;  // the button title in the full list
        std::string shortAction;
        Fix fix;
        bool operator==(const Line&) const = default;
    };
    struct Facts {
        // The settings file could not be read: the sentence that says where and what became of it.
        std::optional<std::string> settingsUnread;
        bool chatInstalled = false;             // the chat model's "installed"
        VelmorHelperState helper;               // for the chat model's reported version
        std::optional<std::string> helperLine;  // the runner bridge's sentence for that state
        bool finished = false;                  // setup finished once
        bool youDone = false;                   // the about-you step is marked done
        bool folderChosen = false;
        bool isDemo = false;
        bool grantNotKept = false;
        bool workComputerAnswered = false;  // kept by the application, like a grant
        // This system's own needs; absent when unknown (nothing is said then).
        std::vector<std::string> missingTools;  // "bubblewrap", "socat"
        bool keyRoute = false;                  // the chosen AI route needs a key
        std::optional<bool> keyringAnswers;
        std::optional<bool> noticeServer;
    };

    static std::vector<Line> lines(const Facts& facts, bool helperOnly);
    static std::optional<std::string> questionsLine(const Facts& facts);
};

}  // namespace velmor
