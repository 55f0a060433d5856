/*
 * Builds the chat's objects from the shell's inputs and joins them through callbacks. make() works
 * from the bottom up: composer state, link seam and cards, then the agent, the thread that takes
 * all four, and the model and voice above it. Where a lower object must reach a higher one, as the
 * composer reaches the thread, a callback is set once both exist. follow() carries the link's
 * signals into the thread. The callbacks hold plain pointers and references to the inputs, so
 * those must outlive the result.
 */
#include "Velmor/chat/ChatAssembly.h"

#include <QObject>
#include <chrono>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/chat/ChatHelperLink.h"
#include "Velmor/chat/ChatRunner.h"
#include "Velmor/chat/ChatShots.h"
#include "Velmor/chat/ChatStoreNeeds.h"
#include "Velmor/chat/VelmorAgentChat.h"
#include "Velmor/chat/VelmorChatFocus.h"
#include "Velmor/chat/VelmorChatModel.h"
#include "Velmor/chat/VelmorSelectText.h"
#include "Velmor/chat/VelmorThread.h"
#include "Velmor/chat/VelmorThreadCards.h"
#include "Velmor/chat/VelmorVoice.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/link/VelmorHelperLink.h"
#include "Velmor/runner/RunnerBridge.h"
#include "Velmor/runner/VelmorAI.h"
#include "Velmor/runner/VelmorBudget.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/summary/VelmorNotNow.h"
#include "Velmor/summary/VelmorStore.h"
#include "Velmor/summary/VelmorTimeline.h"

namespace velmor {

// Both are defined here, where the members' types are complete: a unique_ptr cannot delete a type
// that is only declared, as these are in the header.
ChatAssembly::ChatAssembly() = default;
ChatAssembly::~ChatAssembly() = default;

// `runner` and `link` must be set, as both are dereferenced at once, and `folder` by the time a
// folder callback runs. The store, Not now and the timeline may be null.
std::unique_ptr<ChatAssembly> ChatAssembly::make(Deps in) {
    auto c = std::make_unique<ChatAssembly>();
    RunnerBridge& bridge = *in.runner;
    VelmorFolder* folder = in.folder;
    c->composer = std::make_unique<ChatComposerState>();
    c->link = std::make_unique<LinkChatHelper>(*in.link);
    c->cards = std::make_unique<VelmorThreadCards>(in.appData);

    VelmorAgentChat::Deps a;
    a.settings = in.settings;
    a.home = in.home;
    a.ownPlaces = in.ownPlaces;
    a.ownPlaces.push_back(in.appData);
    a.helperPlaces = in.helperPlaces;
    // Asked on each call, not copied, so a folder changed later is seen without making the agent
    // again.
    a.folderTop = [folder] { return folder->top(); };
    a.folderData = [folder] { return folder->data(); };
    a.engine = bridge.files->bundledEngine();
    a.budgetFlags = [&bridge](const std::string& verb) {
        return bridge.budget->flags(verb, bridge.ai->route());
    };
    // The needs hidden at that moment (Not now, read-backs filed); without Not now, those of the
    // for-you record the store leaves out; none without either.
    VelmorStore* store = in.store;
    VelmorNotNow* notNow = in.notNow;
    a.hiddenNeeds = [store, notNow](std::chrono::system_clock::time_point now) {
        if (notNow) return notNow->hiddenKeys(now);
        return store ? ChatStoreNeeds::hidden(*store, now) : std::vector<std::string>{};
    };
    a.panels = in.panels;
    a.runTerminal = ChatRunner::over(*bridge.verbs, *bridge.runner).terminal;
    a.link = c->link.get();
    ChatComposerState* composer = c->composer.get();
    // The plain pointer holds because the composer is declared before the agent and so is
    // destroyed after it.
    a.answerRunning = [composer] { return composer->running(); };
    c->agent = std::make_unique<VelmorAgentChat>(std::move(a));

    VelmorThread::Deps d;
    d.link = c->link.get();
    d.agent = c->agent.get();
    d.cards = c->cards.get();
    d.composer = composer;
    d.clock = in.clock;
    d.runner = ChatRunner::over(*bridge.verbs, *bridge.runner);
    d.settings = in.settings;
    d.folderTop = [folder] { return folder->top(); };
    d.folderData = [folder] { return folder->data(); };
    d.supportDir = in.appData;
    // Cleared before the thread exists, so no copy made by this run's turns can be swept away with
    // the old ones.
    d.shotsRoot = in.cacheDir + "/chat-images";
    // Copies left by a run that ended mid-turn go at launch.
    ChatShots::remove(d.shotsRoot);
    d.copyText = in.copyText;
    d.manualCheck = in.manualCheck;
    d.manual = in.manual;
    d.setManualHook = in.setManualHook;
    d.schedulerReload = in.schedulerReload;
    // Without a store both callbacks stay empty, so the thread must test them before a call.
    if (store) {
        d.summaryRoot = [store] { return store->velmorRoot(); };
        d.visibleNeeds = [store] {
            return ChatStoreNeeds::visible(*store, std::chrono::system_clock::now());
        };
    }
    if (notNow) {
        d.fileReadBack = [notNow](const std::string& key, const std::optional<std::string>& number) {
            notNow->fileReadBack(key, number);
        };
        d.filedNumbers = [notNow] { return notNow->filedNumbers(); };
    }
    if (VelmorTimeline* timeline = in.timeline) {
        d.timelineAdd = [timeline](const std::string& kind, const std::string& text, const std::string& id,
                                   std::chrono::system_clock::time_point at) {
            // A kind the timeline does not know adds no line.
            if (auto k = VelmorTimelineLine::kindOf(kind)) timeline->add(*k, text, id, at);
        };
        d.timelineHasLines = [timeline](const std::string& dayKey) {
            return !timeline->lines(dayKey).empty();
        };
    }
    c->thread = std::make_unique<VelmorThread>(std::move(d));
    VelmorThread* thread = c->thread.get();
    // This closes the circle: the thread needed the composer to be made, and the composer needs
    // the thread to send. The queue sender drops the work flag, since queue() takes only text and
    // pictures.
    composer->setSenders([thread](auto& text, auto& images, bool work) { thread->send(text, images, work); },
                         [thread](auto& text, auto& images, bool) { thread->queue(text, images); });
    follow(*in.link, *thread);

    VelmorChatModel::Deps m;
    m.state = composer;
    m.folder = in.cacheDir + "/chat-attachments";
    // Pictures of a run that ended with some attached go at launch.
    VelmorChatModel::empty(m.folder);
    VelmorRunnerFiles* files = bridge.files.get();
    VelmorRunner* runner = bridge.runner.get();
    m.installed = [files] { return files->installed(); };
    m.takes = [runner](const std::string& verb) { return runner->takes(verb); };
    m.threadAvailable = [thread] { return thread->available(); };
    m.threadRunning = [thread] { return thread->running(); };
    m.held = [thread] {
        // Nothing queued reads as no pictures held.
        const auto& queued = thread->queued();
        return queued ? queued->images : std::vector<std::string>{};
    };
    m.runVersion = [runner](std::function<void(const std::string&)> onLine, std::function<void(int)> onDone) {
        return runner->run(
            {"version"}, std::nullopt, std::nullopt, false,
            [onLine](const std::string& line) { onLine(line); },
            [onDone](const VelmorRunnerEnding& ending) { onDone(ending.status); });
    };
    m.log = [](const std::string& line) { appendAppLog(line, "qd.log"); };
    c->model = std::make_unique<VelmorChatModel>(std::move(m));
    VelmorChatModel* model = c->model.get();
    // Made after the model, whose pointer sendDraft keeps, and declared after it, so voice is gone
    // before the model is.
    c->voice = std::make_unique<VelmorVoice>(VelmorVoice::Deps{
        .composer = composer,
        .clock = in.clock,
        .locale = in.voiceLocale,
        .recognizer = in.voiceRecognizer,
        .capture = in.voiceCapture,
        // Words sent by voice go through the composer model's rules, as typed ones do.
        .sendDraft = [model] { model->send(false); },
        .log = [](const std::string& line) { appendAppLog(line, "qd.log"); },
    });
    c->focus = std::make_unique<VelmorChatFocus>();
    // It keeps no share in the focus object, which is declared first and so outlives it.
    c->select = std::make_unique<VelmorSelectText>(c->focus.get());
    return c;
}

// The thread is the receiver or context of each connection, so Qt ends them when either side is
// destroyed and no lambda runs with a dead reference. Calling this twice for one pair would
// deliver everything twice.
void ChatAssembly::follow(VelmorHelperLink& link, VelmorThread& thread) {
    QObject::connect(&link, &VelmorHelperLink::chatEvent, &thread, &VelmorThread::agentEvent);
    QObject::connect(&link, &VelmorHelperLink::linkDropped, &thread, &VelmorThread::agentLinkDropped);
    QObject::connect(&link, &VelmorHelperLink::cardsChanged, &thread,
                     [&link, &thread] { thread.helperCards(link.cards()); });
    // Starts from the present state, so a link already paired here is not reported as a new
    // pairing. It is shared because the lambda's own copies are const and could not be written to.
    auto wasPaired = std::make_shared<bool>(link.state().kind == HelperLinkState::Kind::Paired);
    // Queued: the link tells of its new state before its channel is ready for requests.
    QObject::connect(
        &link, &VelmorHelperLink::stateChanged, &thread,
        [&link, &thread, wasPaired] {
            const bool paired = link.state().kind == HelperLinkState::Kind::Paired;
            // Only the step from not paired to paired counts. States read as unpaired, paired,
            // paired, unpaired, paired make two calls, not three.
            if (paired && !*wasPaired) thread.agentLinkPaired();
            *wasPaired = paired;
        },
        Qt::QueuedConnection);
}

}  // namespace velmor
