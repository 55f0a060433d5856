#pragma once
// The chat's long-lived objects, made together and wired to each other: the composer's state, the
// link seam, the cards store, today's folders, the thread and voice input. (The add-on switches
// are the settings section's own, made afresh each time it shows, over the link seam.)
// The shell makes one and hands it what it needs; members go in the reverse of their order here.
// Main thread only.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/core/PanelRequest.h"
#include "Velmor/runner/VelmorVerbs.h"

class QSettings;

namespace velmor {

class ChatComposerState;
class Clock;
class LinkChatHelper;
class VelmorAgentChat;
class VelmorChatFocus;
class VelmorChatModel;
class VelmorSelectText;
class VelmorFolder;
class VelmorHelperLink;
class VelmorNotNow;
class VelmorStore;
class VelmorThread;
class VelmorThreadCards;
class VelmorTimeline;
class VelmorVoice;
class AudioCapture;
class SpeechRecognizer;
struct RunnerBridge;

struct ChatAssembly {
    struct Deps {
        QSettings* settings = nullptr;
        Clock* clock = nullptr;
        VelmorHelperLink* link = nullptr;
        RunnerBridge* runner = nullptr;
        VelmorFolder* folder = nullptr;
        std::string appData;   // holds the cards file and the legacy conversations
        std::string cacheDir;  // holds the private copies of the turns' pictures
        std::string home;
        std::vector<std::string> ownPlaces, helperPlaces;
        PanelRun panels;
        std::function<void(const std::string&)> copyText;
        // The summary store, when the shell has one: the hidden needs, the read-back reports'
        // folder, the visible needs and the Not-now changes come from it.
        VelmorStore* store = nullptr;
        // Not now, which also keeps the read-backs filed in this run: a filing anywhere hides its
        // need on every page, and each turn tells the helper what is hidden.
        VelmorNotNow* notNow = nullptr;
        // The manual model's seam (its check, its last answer, the hook run after each check) and
        // the scheduler's reload after a reminder is set; each may stay empty.
        std::function<void()> manualCheck = nullptr;
        std::function<std::optional<VelmorVerbs::Manual>()> manual = nullptr;
        std::function<void(std::function<void()>)> setManualHook = nullptr;
        std::function<void()> schedulerReload = nullptr;
        // The application's own moments: a report ready is added, and an empty today asks for its lines.
        VelmorTimeline* timeline = nullptr;
        // Voice input's microphone and recogniser, and the person's language ("en_US").
        std::function<std::unique_ptr<AudioCapture>()> voiceCapture = nullptr;
        std::function<std::shared_ptr<SpeechRecognizer>(const std::string& locale)> voiceRecognizer = nullptr;
        std::function<std::string()> voiceLocale = nullptr;
    };

    std::unique_ptr<ChatComposerState> composer;
    std::unique_ptr<LinkChatHelper> link;
    std::unique_ptr<VelmorThreadCards> cards;
    std::unique_ptr<VelmorAgentChat> agent;
    std::unique_ptr<VelmorThread> thread;
    std::unique_ptr<VelmorChatModel> model;
    std::unique_ptr<VelmorVoice> voice;
    std::unique_ptr<VelmorChatFocus> focus;
    std::unique_ptr<VelmorSelectText> select;

    ChatAssembly();
    ~ChatAssembly();

    static std::unique_ptr<ChatAssembly> make(Deps inputs);

    // The thread hears the helper link: its chat pushes, its loss, and each pairing (a day read
    // while the helper was away lacks the helper's kept lines).
    static void follow(VelmorHelperLink& link, VelmorThread& thread);
};

}  // namespace velmor
