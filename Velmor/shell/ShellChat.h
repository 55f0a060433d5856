#pragma once
// The chat page put together for the sheet: the page over the chat's models, its links through
// the sheet, its install card over the runner files, and the picture readers of the composer.
// Main thread.

#include <functional>

#include "Velmor/docs/VelmorTalkInput.h"

class QSettings;
class QWidget;

namespace velmor {

class VelmorAfterMotion;
class VelmorPageVisits;
class FileReveal;
class ReduceMotion;
class VelmorBoard;
class VelmorHelperLink;
class VelmorFolder;
class VelmorSheetModel;
class VelmorRemindersSeen;
class VelmorScheduler;
class VelmorTimeline;
class VelmorWork;
class VelmorWorkDraft;
class VelmorVoice;
struct ChatAssembly;
struct RunnerBridge;

struct ShellChat {
    ChatAssembly& chat;
    RunnerBridge& runner;
    VelmorFolder& folder;
    VelmorSheetModel& sheet;
    ReduceMotion& reduceMotion;
    QSettings& settings;
    // The board whose helper cards show over the composer, and the link that answers them.
    VelmorBoard& board;
    VelmorHelperLink& link;
    // Background work in the composer, and the jobs set reminders' cards wait on.
    VelmorWork& work;
    VelmorWorkDraft& workDraft;
    VelmorScheduler& scheduler;
    VelmorRemindersSeen& seen;
    // The application's own moments on the chat's days, and the Today page some of them open.
    VelmorTimeline& timeline;
    // Shows a work copy or a report in the file manager.
    FileReveal& files;
    std::function<void()> openToday = nullptr;
    // The cards' "Open Settings" (the Settings page in the sheet) and the manual's card.
    std::function<void()> openSettings = nullptr;
    std::function<QWidget*(QWidget* parent)> manualCard = nullptr;
    // The Chat page is on screen and in front: only then does a focus request take the keyboard.
    std::function<bool()> inFront = nullptr;
    // Which page is in front, and the sheet's motion: every showing of the page reads the day.
    VelmorPageVisits& visits;
    VelmorAfterMotion& afterMotion;

    // Gives the composer its picture readers and the words boxes their voice input; once, after
    // the chat is made.
    // Returns the words boxes' voice input, a child of the chat's voice.
    static VelmorTalkInput* wire(ChatAssembly& chat);
    // The words boxes' view of the chat's voice input.
    static VelmorTalkInput::Voice talkVoice(VelmorVoice& voice);
    QWidget* page(QWidget* parent) const;
    // The helper install prompt over the runner files (the chat page's, the Today runner notice's).
    static QWidget* installCard(ChatAssembly& chat, RunnerBridge& runner, bool outdated, QWidget* parent);
};

}  // namespace velmor
