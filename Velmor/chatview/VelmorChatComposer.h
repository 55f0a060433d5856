#pragma once
// The bottom of the chat page: the problem line, the voice note, the words just sent by voice with
// a way to take them back, the attached pictures, the message waiting for the running answer, and the input
// box with its field, microphone, stop and send buttons. It keeps only view state (the fading copy of a sent
// text); the draft and pictures live in the composer's model, the queued message in the thread. Main thread.

#include <QElapsedTimer>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/chatview/VelmorChatMore.h"

class QLabel;
class QHBoxLayout;
class QToolButton;

namespace velmor {

class ChatComposerState;
class VelmorAgentChat;
class VelmorAgentFolderLine;
class VelmorChatField;
class VelmorChatFocus;
class VelmorChatModel;
class VelmorThread;
class VelmorVoice;

class VelmorChatComposer : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 120;
    static constexpr int kFocusDelayMs = 300;
    // A press shorter than this latches listening instead of ending it.
    static constexpr int kTapMs = 350;
    static constexpr const char* kMicHelp =
        "Hold to talk, let go to send (on this computer only). Or tap to start and tap again to send.";

    struct Deps {
        VelmorChatModel* model = nullptr;
        VelmorThread* thread = nullptr;
        VelmorVoice* voice = nullptr;  // none: the microphone stays dimmed with its note
        VelmorChatFocus* focus = nullptr;
        std::function<bool()> reduceMotion;
        // The page is on screen and has been visited: only then does a focus request take the focus.
        std::function<bool()> mayFocus;
        std::function<void()> sent;  // the first-day note of the limits line
        // Today's folders for the AI: the plus menu and the folder line; neither without it.
        VelmorAgentChat* agent = nullptr;
        VelmorChatMore::Work work;
        // The background-work strip, made by the application; none leaves it out.
        std::function<QWidget*(QWidget* parent)> workStrip;
        // Whether the first day's limit line shows (asked at each redraw), and the limits page.
        std::function<bool()> showsLimitLine;
        std::function<void()> showLimits;
        // Where turns that name no folder work, as shown ("~/Velmor Scratch"): said under the limit
        // line until the first message is sent, which makes that folder. Empty: not said.
        QString scratchFolder;
        std::function<bool()> beforeFirstMessage;  // asked at each redraw
    };

    explicit VelmorChatComposer(Deps deps, QWidget* parent = nullptr);

    // The first day's line on the scratch folder, for the folder as shown.
    static QString scratchWords(const QString& folder);

    VelmorChatField* field() const { return m_field; }
    // The copy of the sent text fading out of the field; null when none.
    QLabel* leaving() const { return m_leaving; }
    QWidget* queuedLine() const { return m_queued; }
    // What release just sent by voice, with "Take back", while its answer runs; hidden otherwise.
    QWidget* voiceSentLine() const { return m_voiceSent; }
    // Stops the answer to the words sent by voice and puts them back in the field to correct.
    void takeBackVoice();
    QToolButton* sendButton() const { return m_send; }
    QToolButton* stopButton() const { return m_stop; }
    QToolButton* micButton() const { return m_mic; }
    VelmorChatMore* more() const { return m_more; }
    VelmorAgentFolderLine* folderLine() const { return m_folderLine; }
    QWidget* workStrip() const { return m_workStrip; }
    QWidget* limitLine() const { return m_limitLine; }
    QLabel* scratchLine() const { return m_scratchLine; }

    void send();
    void focusField();

protected:
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void micPress();
    void micRelease();
    void sync();
    // What a keystroke changes: the field, and the send button's look when it comes or goes.
    void syncDraft();
    void fade(const QString& text);

    Deps m_d;
    ChatComposerState& m_state;
    VelmorChatField* m_field = nullptr;
    QLabel* m_problem = nullptr;
    QLabel* m_voiceNote = nullptr;
    QWidget* m_thumbs = nullptr;
    QHBoxLayout* m_thumbRow = nullptr;
    QWidget* m_queued = nullptr;
    QLabel* m_queuedText = nullptr;
    QWidget* m_voiceSent = nullptr;
    QLabel* m_voiceSentText = nullptr;
    std::optional<std::string> m_voiceWords;  // sent by voice, its answer still running
    QWidget* m_box = nullptr;
    QToolButton *m_mic = nullptr, *m_stop = nullptr, *m_send = nullptr;
    QLabel* m_leaving = nullptr;
    VelmorChatMore* m_more = nullptr;
    VelmorAgentFolderLine* m_folderLine = nullptr;
    QWidget* m_workStrip = nullptr;
    QWidget* m_limitLine = nullptr;
    QLabel* m_scratchLine = nullptr;
    QPointer<QVariantAnimation> m_fade;
    int m_ghost = 0;
    // When the current press on the microphone began (invalid: none), and whether a tap latched it.
    QElapsedTimer m_micPressed;
    bool m_micLatched = false;
    bool m_syncing = false;
    std::vector<std::string> m_shownThumbs;
    std::optional<bool> m_sendDrawnEnabled;  // the send button's look as last drawn
};

}  // namespace velmor
