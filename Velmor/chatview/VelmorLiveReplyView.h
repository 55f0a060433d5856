#pragma once
// The answer being written: the speaker mark, the status line with its seconds, the folded
// thinking (scrolling once it is long), the words as they stream and the steps. A growing reply is
// parsed in pieces: the part up to its last closed paragraph is kept as drawn, and only the open
// last part is parsed again on each update, so a long reply never waits on a whole re-parse. Each
// paragraph fades in the first time it is drawn; inline code naming a file of the folder links to
// it. Main thread.

#include <QString>
#include <QWidget>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/chat/VelmorChatMessage.h"
#include "Velmor/chatview/VelmorChatMotion.h"
#include "Velmor/chatview/VelmorChatRows.h"

class QLabel;
class QTimer;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace velmor {

class VelmorChatTrail;

class VelmorLiveReplyView : public QWidget {
    Q_OBJECT
public:
    using TimePoint = std::chrono::system_clock::time_point;
    static constexpr int kSlowAfterSeconds = 45;

    struct Deps {
        VelmorChatRows::MessageActions actions{};
        std::function<void(const QString&)> link = nullptr;
        std::function<TimePoint()> now = nullptr;
        // The folder inline code is linked against; none links nothing.
        std::function<std::optional<std::string>()> root = nullptr;
        VelmorChatMotion::Reduce reduceMotion{};
    };

    explicit VelmorLiveReplyView(Deps deps, QWidget* parent = nullptr);

    void set(const VelmorChatMessage& message, std::optional<std::string> status,
             std::optional<TimePoint> since);
    void tick();

    QLabel* statusLine() const { return m_statusLine; }
    QToolButton* thinkingButton() const { return m_thinkingButton; }
    QScrollArea* thinkingScroll() const { return m_thinkingScroll; }
    QLabel* thinkingText() const { return m_thinking; }
    VelmorChatTrail* trail() const { return m_trail; }
    // How many pieces of the words are drawn, and how many times a piece was parsed.
    int pieces() const;
    int parses() const { return m_parses; }

    // The status line's text at `now`; absent when none shows.
    static std::optional<QString> statusText(const std::optional<std::string>& status,
                                             const std::optional<TimePoint>& since, bool textEmpty,
                                             TimePoint now);
    // Where the kept part of a growing text ends: after its last blank line outside a code fence.
    static std::size_t stableEnd(const std::string& text);

private:
    void setWords(const std::string& text);
    void restart();
    void setThinkingOpen(bool open);
    // A piece of the words whose paragraphs are numbered on from `firstBlock` of the whole reply;
    // its property "blocks" holds how many it has.
    QWidget* piece(const std::string& text, int firstBlock);

    Deps m_d;
    VelmorChatMessage m_message;
    std::optional<std::string> m_status;
    std::optional<TimePoint> m_since;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_speaker = nullptr;
    QLabel* m_statusLine = nullptr;
    QToolButton* m_thinkingButton = nullptr;
    QLabel* m_thinking = nullptr;
    QScrollArea* m_thinkingScroll = nullptr;
    QWidget* m_words = nullptr;
    QVBoxLayout* m_wordsColumn = nullptr;
    QWidget* m_tail = nullptr;
    std::string m_keptText;  // the words drawn in kept pieces
    int m_keptBlocks = 0;    // and how many paragraphs they hold
    std::string m_tailText;
    QLabel* m_note = nullptr;
    VelmorChatTrail* m_trail = nullptr;
    QTimer* m_timer = nullptr;
    bool m_working = false;
    int m_parses = 0;
};

}  // namespace velmor
