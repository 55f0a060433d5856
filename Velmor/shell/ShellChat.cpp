/*
 * Builds the Chat page and the parts around it from the shell's objects. page() fills a set of
 * callbacks that turn the page's questions and clicks into calls on the runner, folder, sheet,
 * voice and scheduler, then creates the page with them. wire() and talkVoice() let other text
 * fields use the chat's single voice input, and installCard() makes the card that installs the
 * helper. The callbacks hold plain pointers, so the objects behind them must outlive the page.
 */
#include "Velmor/shell/ShellChat.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSettings>
#include <QUrl>
#include <memory>

#include "Velmor/chat/ChatAssembly.h"
#include "Velmor/chat/VelmorAgentChat.h"
#include "Velmor/chat/VelmorAsk.h"
#include "Velmor/chat/VelmorChatLines.h"
#include "Velmor/chat/VelmorChatModel.h"
#include "Velmor/chat/VelmorDayKeys.h"
#include "Velmor/chat/VelmorSelectText.h"
#include "Velmor/chat/VelmorThread.h"
#include "Velmor/chat/VelmorVoice.h"
#include "Velmor/chatview/ChatImages.h"
#include "Velmor/chatview/ChatInstallSeam.h"
#include "Velmor/chatview/VelmorChatPage.h"
#include "Velmor/core/AppLog.h"
#include "Velmor/core/VelmorRemoved.h"
#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/link/VelmorHelperLink.h"
#include "Velmor/linkview/VelmorChatInstall.h"
#include "Velmor/runner/RunnerBridge.h"
#include "Velmor/runner/VelmorAI.h"
#include "Velmor/runner/VelmorRunner.h"
#include "Velmor/runner/VelmorRunnerFiles.h"
#include "Velmor/schedule/VelmorWork.h"
#include "Velmor/scheduleview/VelmorWorkStrip.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/shell/ShellLibrary.h"
#include "Velmor/ui/VelmorPanels.h"
#include "platform/motion/ReduceMotion.h"
#include "platform/reveal/FileReveal.h"

namespace velmor {

// Returns a bridge owned by the voice, so the caller must not delete it. The two connections pass
// on the voice's changes; without them a Talk button would not learn that the phase or level had
// moved.
VelmorTalkInput* ShellChat::wire(ChatAssembly& chat) {
    chat.model->setPictureReaders(ChatImages::filePng, ChatImages::imagePng);
    // The words boxes' Talk buttons fill their fields through the chat's one voice input; the
    // bridge is the voice's child, so it goes with it.
    auto* talk = new VelmorTalkInput(talkVoice(*chat.voice), chat.voice.get());
    QObject::connect(chat.voice.get(), &VelmorVoice::changed, talk, &VelmorTalkInput::voiceChanged);
    QObject::connect(chat.voice.get(), &VelmorVoice::levelChanged, talk, &VelmorTalkInput::levelChanged);
    return talk;
}

// Translates between two types with the same shape, so that VelmorTalkInput need not know
// VelmorVoice. Each callback keeps a reference to `voice`, which therefore has to outlive the
// result.
VelmorTalkInput::Voice ShellChat::talkVoice(VelmorVoice& voice) {
    VelmorTalkInput::Voice v;
    // There is no default case, so a compiler can warn when a phase is added. Unavailable leaves
    // the switch and shares the final return, which also answers for a value outside the enum.
    v.phase = [&voice] {
        switch (voice.phase()) {
            case VelmorVoice::Phase::Idle:
                return VelmorTalkInput::Phase::Idle;
            case VelmorVoice::Phase::Asking:
                return VelmorTalkInput::Phase::Asking;
            case VelmorVoice::Phase::Listening:
                return VelmorTalkInput::Phase::Listening;
            case VelmorVoice::Phase::Unavailable:
                break;
        }
        return VelmorTalkInput::Phase::Unavailable;
    };
    v.level = [&voice] { return voice.level(); };
    v.target = [&voice] { return voice.targetKey(); };
    v.reason = [&voice] { return voice.sentence(); };
    v.begin = [&voice](VelmorTalkInput::Target t) {
        // The key and the two field callbacks are moved across, as `t` is this lambda's own copy.
        voice.begin(VelmorVoice::Target{std::move(t.key), std::move(t.get), std::move(t.set)});
    };
    v.end = [&voice](bool send) { voice.end(send); };
    return v;
}

// Each call makes a new page, owned by `parent`. The lambdas take pointers to the objects, not
// `this`, so they do not depend on this ShellChat staying alive.
QWidget* ShellChat::page(QWidget* parent) const {
    VelmorChatPage::Deps d;
    d.model = chat.model.get();
    d.thread = chat.thread.get();
    d.voice = chat.voice.get();
    d.focus = chat.focus.get();
    d.select = chat.select.get();
    VelmorRunnerFiles* files = runner.files.get();
    VelmorRunner* r = runner.runner.get();
    VelmorAI* ai = runner.ai.get();
    // Same pattern as the voice phases: what is neither ready nor in need of an update counts as
    // not installed.
    d.helperState = [files](std::optional<int> version) {
        switch (files->helperState(version).kind) {
            case VelmorHelperState::Kind::NeedsUpdate:
                return VelmorChatPage::HelperState::NeedsUpdate;
            case VelmorHelperState::Kind::Ready:
                return VelmorChatPage::HelperState::Ready;
            case VelmorHelperState::Kind::NotInstalled:
                break;
        }
        return VelmorChatPage::HelperState::NotInstalled;
    };
    d.takes = [r](const std::string& verb) { return r->takes(verb); };
    VelmorFolder* folder = &this->folder;
    VelmorSheetModel* sheet = &this->sheet;
    d.folderTop = [folder]() -> std::optional<std::string> { return folder->top(); };
    d.codexRoute = [ai] { return routeProgram(ai->route()) == "codex"; };
    d.root = [folder, sheet]() -> std::optional<std::string> {
        // The sheet's override wins over the folder, so the chat and the sheet look at the same
        // root. The cited sources below are still matched against the folder's own data path.
        if (sheet->velmorRootOverride) return sheet->velmorRootOverride;
        return folder->data();
    };
    d.openDocument = [sheet](const std::string& path) {
        // Opened without a line to go to, and with Chat handed over as the page it came from.
        sheet->open(VelmorDocRef{std::nullopt, path}, std::nullopt, VelmorPage::Chat);
    };
    d.notice = [sheet](const std::string& text) { sheet->showToast(text); };
    d.copy = [](const std::string& text) {
        QClipboard* clip = QGuiApplication::clipboard();
        clip->clear();
        clip->setText(QString::fromStdString(text));
    };
    d.installCard = [chat = &chat, runner = &runner](bool outdated, QWidget* parent) {
        return installCard(*chat, *runner, outdated, parent);
    };
    ReduceMotion* motion = &reduceMotion;
    d.reduceMotion = [motion] { return motion->on(); };
    QSettings* settings = &this->settings;
    d.sent = [settings] {
        VelmorChatLines::sent(*settings, VelmorDayKeys::dayKey(std::chrono::system_clock::now()));
    };
    d.now = [] { return std::chrono::system_clock::now(); };
    d.board = &board;
    VelmorHelperLink* helper = &link;
    d.answerCard = [helper](const std::string& id, CardChoice choice) { helper->answer(id, choice); };
    // A cited source opens only inside the data folder, through the sheet's own reference rules,
    // and only when a file (not a folder) stands there.
    auto relative = [folder, sheet](const VelmorEntry::Source& s) -> std::optional<std::string> {
        // Three tests in turn, each ending in nothing: the file lies in the data folder, the sheet
        // accepts the reference, and a plain file stands there. QFileInfo::isFile() is false for a
        // folder and for a missing path.
        auto rel = VelmorAsk::inFolder(s.file, folder->data());
        if (!rel) return std::nullopt;
        auto url = sheet->url(VelmorDocRef{std::nullopt, *rel});
        if (!url || !QFileInfo(QString::fromStdString(*url)).isFile()) return std::nullopt;
        return rel;
    };
    // Decides whether a source can be opened, by the same rule that openSource uses, so the two
    // can't disagree about a file that stays as it is.
    d.opensSource = [relative](const VelmorEntry::Source& s) { return relative(s).has_value(); };
    d.openSource = [relative, sheet](const VelmorEntry::Source& s) {
        // Checked again at the click, because the file may have gone since the source was drawn.
        // In that case nothing opens.
        if (auto rel = relative(s))
            sheet->open(VelmorDocRef{std::nullopt, *rel}, static_cast<int>(s.line), std::nullopt);
    };
    d.agent = chat.agent.get();
    d.scheduler = &scheduler;
    d.seen = &seen;
    d.timeline = &timeline;
    d.openToday = openToday;
    d.openSettings = openSettings;
    d.manualCard = manualCard;
    d.scratchFolder = QStringLiteral("~/") + QString::fromLatin1(VelmorAgentChat::kScratchName);
    // The first message sent stores its day: from then on the folder is there and has been told of.
    d.beforeFirstMessage = [settings] {
        // True while no first day is stored, and read afresh at each call, so it turns false as
        // soon as the key is written.
        return settings->value(VelmorChatLines::kFirstDayKey).toString().isEmpty();
    };
    d.showsLimitLine = [settings] {
        return VelmorChatLines::showsLimitLine(*settings,
                                               VelmorDayKeys::dayKey(std::chrono::system_clock::now()));
    };
    {
        VelmorWork* w = &work;
        VelmorWorkDraft* draft = &workDraft;
        d.work = {.composing = [w] { return w->composing(); },
                  .open = [w] { w->open(); },
                  .refresh = [w] { w->refresh(); }};
        VelmorAgentChat* agent = chat.agent.get();
        FileReveal* shown = &this->files;
        // Called when the page wants the strip, so it keeps its own pointers; the locals of page()
        // are gone by then.
        d.workStrip = [w, draft, agent, shown](QWidget* parent) -> QWidget* {
            VelmorWorkStrip::Deps s;
            s.pickProject = [agent, w] {
                PanelRequest request;
                request.title = "A Folder for Your AI";
                request.prompt = "Work here";
                request.message = "Your AI works in this folder in the background, with Velmor's limits.";
                request.startDir = VelmorAgentChat::accountHome();
                // The chat's rule greys out what it refuses, with the closed places of this moment.
                const auto closed = agent->closedPlaces();
                const std::string home = VelmorAgentChat::accountHome();
                // The filter is a shared slot, not part of the request, so it has to be set before
                // run() opens the panel.
                VelmorPanels::filter() =
                    std::make_shared<PanelFilter>([closed, home](const std::string& path) {
                        // refusal() gives a reason or nothing; a path with no reason against it
                        // can be picked.
                        return !VelmorAgentChat::refusal(path, closed, home);
                    });
                auto picked = VelmorPanels::run(request);
                // A cancelled panel or an empty list changes nothing. Of several picks only the
                // first is used.
                if (picked && !picked->empty()) w->choose(picked->front());
            };
            // A work copy or a report, shown selected in the file manager.
            s.reveal = [shown](const std::string& path) { shown->reveal(path); };
            return new VelmorWorkStrip(*w, *draft, std::move(s), parent);
        };
    }
    // Over the page itself, made just below.
    auto host = std::make_shared<QPointer<QWidget>>();
    // The callbacks need the page, but the page is built from the callbacks. The shared `host`
    // solves this: it is empty now, is filled once the page exists, and turns null by itself when
    // the page is destroyed.
    d.showLimits = [host, sheet] { ShellLibrary::showLimits(host->data(), *sheet); };
    // A focus request takes the keys only while the Chat page is the sheet's page in front, on
    // screen, and no message is open to select from.
    VelmorSelectText* select = chat.select.get();
    d.mayFocus = [host, select, inFront = inFront] {
        // An empty `inFront` counts as being in front. Until `host` is filled the answer is no, so
        // a focus request made while the page is still being constructed is refused. The open
        // message comes last: taking the keys then would disturb the selection.
        return (!inFront || inFront()) && host->data() && host->data()->isVisible() &&
               !(select && select->shown());
    };
    d.visits = &visits;
    d.afterMotion = &afterMotion;
    // `d` is moved from here and must not be read afterwards. `host` is set on the next line,
    // before the page is handed to the caller.
    auto* page = new VelmorChatPage(std::move(d), parent);
    *host = page;
    return page;
}

// Uses only its arguments, so the page's callback can call it without holding a ShellChat. The
// seam is shared with the card and lives as long as the card keeps it.
QWidget* ShellChat::installCard(ChatAssembly& chat, RunnerBridge& runner, bool outdated, QWidget* parent) {
    VelmorChatModel* model = chat.model.get();
    VelmorRunnerFiles* files = runner.files.get();
    auto seam = std::make_shared<ChatInstallSeam>(ChatInstallSeam::Deps{
        .model = model,
        .installed = [files] { return files->installed(); },
        .confirm =
            [](const std::string& question) {
                QMessageBox box;
                box.setText(QString::fromStdString(question));
                // Plain text, so that characters such as < in the question are shown as they are
                // and not read as markup.
                box.setTextFormat(Qt::PlainText);
                QPushButton* copy = box.addButton(QStringLiteral("Install"), QMessageBox::AcceptRole);
                box.addButton(QMessageBox::Cancel);
                // exec() blocks until the box is closed. Cancel, Escape and closing the window all
                // leave a clicked button other than Install, so the answer is false.
                box.exec();
                return box.clickedButton() == copy;
            },
        .install = [files] { return files->installHelper(); },
        .removed = [files] { return files->velmorRemoved(); },
        .quit = [] { removed::quit(); }});
    return new VelmorChatInstall(outdated, seam, parent);
}

}  // namespace velmor
