/*
 * Shows a reply while it is being written. Each set() stores the message, brings the words,
 * speaker mark, thinking, note and steps up to date, and then sets the timer running or stops it.
 * setWords() splits the text with stableEnd(): closed paragraphs are drawn once and kept, and only
 * the open tail is drawn anew. A change of message id, or a text that no longer begins with the
 * kept part, goes through restart(). tick() rewrites only the status line, so the seconds advance
 * between updates.
 */
#include "Velmor/chatview/VelmorLiveReplyView.h"

#include <QIcon>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include "Velmor/chat/VelmorDash.h"
#include "Velmor/chatview/VelmorChatTrail.h"
#include "Velmor/chatview/VelmorFreshText.h"
#include "Velmor/chatview/VelmorThreadDocs.h"
#include "Velmor/docs/VelmorMarkdown.h"
#include "Velmor/docsview/VelmorDocumentView.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {

// Builds every part once, in the order it stands on screen, and hides those that have nothing to
// show yet. Later updates only fill, show or hide them, except for the speaker mark and the word
// pieces, which are replaced.
VelmorLiveReplyView::VelmorLiveReplyView(Deps deps, QWidget* parent) : QWidget(parent), m_d(std::move(deps)) {
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(6);
    m_speaker = VelmorChatRows::speaker(false, this);
    m_column->addWidget(m_speaker);
    m_statusLine = inkLabel({}, systemFont(12), VelmorInk::soft(), VelmorChatRows::kQuiet, this);
    m_statusLine->hide();
    m_column->addWidget(m_statusLine);

    m_thinkingButton = new QToolButton(this);
    m_thinkingButton->setObjectName(QStringLiteral("thinkingFold"));
    m_thinkingButton->setAutoRaise(true);
    m_thinkingButton->setCursor(Qt::PointingHandCursor);
    m_thinkingButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_thinkingButton->setIconSize(QSize(9, 9));
    m_thinkingButton->setFont(systemFont(11.5));
    m_thinkingButton->setStyleSheet(
        QStringLiteral("QToolButton{border:none;padding:0;spacing:4px;color:%1;background:transparent;}")
            .arg(VelmorInk::faint().name()));
    m_thinkingButton->hide();
    m_column->addWidget(m_thinkingButton, 0, Qt::AlignLeft);
    // Long thinking scrolls inside its fold rather than being cut off.
    m_thinkingScroll = new QScrollArea(this);
    m_thinkingScroll->setObjectName(QStringLiteral("thinkingScroll"));
    m_thinkingScroll->setFrameShape(QFrame::NoFrame);
    m_thinkingScroll->setWidgetResizable(true);
    m_thinkingScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_thinkingScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_thinkingScroll->setMaximumSize(VelmorChatRows::kMaxWidth, 180);
    m_thinkingScroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;border:none;}"));
    m_thinkingScroll->viewport()->setAutoFillBackground(false);
    // Created without a parent because the scroll area takes ownership in setWidget().
    m_thinking = inkLabel({}, systemFont(11.5), VelmorInk::soft(), VelmorChatRows::kQuiet, nullptr);
    m_thinking->setObjectName(QStringLiteral("thinkingText"));
    m_thinking->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_thinkingScroll->setWidget(m_thinking);
    // Must come after setWidget(), which switches the background fill on; set earlier, it would be
    // undone.
    m_thinking->setAutoFillBackground(false);
    m_thinkingScroll->hide();
    m_column->addWidget(m_thinkingScroll);
    // A click flips the fold at once.
    connect(m_thinkingButton, &QToolButton::clicked, this,
            [this] { setThinkingOpen(m_thinkingScroll->isHidden()); });
    // Gives the button its first words and icon, which are set nowhere else but in this method.
    setThinkingOpen(false);

    m_words = new QWidget(this);
    m_wordsColumn = new QVBoxLayout(m_words);
    m_wordsColumn->setContentsMargins(0, 0, 0, 0);
    m_wordsColumn->setSpacing(6);
    m_words->hide();
    m_column->addWidget(m_words);

    m_note = inkLabel({}, systemFont(11.5), VelmorInk::soft(), VelmorChatRows::kQuiet, this);
    m_note->hide();
    m_column->addWidget(m_note);
    m_trail = new VelmorChatTrail(this);
    m_trail->setReduceMotion(m_d.reduceMotion);
    m_column->addWidget(m_trail);

    m_timer = new QTimer(this);
    m_timer->setInterval(250);  // the line changes at each whole second
    connect(m_timer, &QTimer::timeout, this, &VelmorLiveReplyView::tick);
}

// Without a start time the status stands alone, with no seconds. With one, a given status shows
// from the first second, while the default "Thinking…" waits for 3 seconds and for a reply that
// has no words yet. So 2 s shows nothing, 3 s shows "Thinking… 3 s", and from 45 s the hint about
// waiting is added.
std::optional<QString> VelmorLiveReplyView::statusText(const std::optional<std::string>& status,
                                                       const std::optional<TimePoint>& since, bool textEmpty,
                                                       TimePoint now) {
    if (!since) return status ? std::optional<QString>(QString::fromStdString(*status)) : std::nullopt;
    if (!textEmpty && !status) return std::nullopt;
    long long seconds = std::chrono::duration_cast<std::chrono::seconds>(now - *since).count();
    if (!status && seconds < 3) return std::nullopt;
    // A start time later than now, as after a clock change, is shown as 0 seconds.
    if (seconds < 0) seconds = 0;
    QString line = status ? QString::fromStdString(*status) : QStringLiteral("Thinking…");
    line += QStringLiteral(" %1 s").arg(seconds);
    if (seconds >= kSlowAfterSeconds)
        line += QStringLiteral(". This is taking longer than usual: you can wait, or stop it.");
    return line;
}

// Only finished lines are looked at, since the last may still grow. For "One.", an empty line and
// "Tw", the result is 6, just past the empty line, and "Tw" stays open. It returns 0 when no
// paragraph has closed yet.
std::size_t VelmorLiveReplyView::stableEnd(const std::string& text) {
    std::size_t end = 0;
    // Starting outside a fence is right for every call, because a cut is never made inside one and
    // the remaining text therefore begins outside too.
    bool fence = false;
    std::size_t pos = 0;
    bool previousBlank = false;
    while (pos < text.size()) {
        auto nl = text.find('\n', pos);
        if (nl == std::string::npos) break;  // the last line is still open
        const std::string_view line(text.data() + pos, nl - pos);
        const auto first = line.find_first_not_of(" \t");
        const bool blank = first == std::string_view::npos;
        // A line that begins with three backticks, indented or not, opens or closes a fence. While
        // a fence is open its blank lines do not cut, so a code block is not torn into two pieces.
        if (!blank && line.substr(first).rfind("```", 0) == 0) fence = !fence;
        // A blank line after words closes a paragraph; the kept part ends there.
        if (blank && !fence && !previousBlank && pos > 0) end = nl + 1;
        // In a run of blank lines only the first moves the end. The others begin the next part,
        // where the test for pos > 0 stops them from making a piece without words.
        previousBlank = blank;
        pos = nl + 1;
    }
    return end;
}

void VelmorLiveReplyView::setThinkingOpen(bool open) {
    const QString words = open ? QStringLiteral("Hide its thinking") : QStringLiteral("Show its thinking");
    m_thinkingButton->setText(words);
    m_thinkingButton->setAccessibleName(words);
    m_thinkingButton->setIcon(
        QIcon(VelmorSymbols::pixmap(open ? QStringLiteral("chevron.down") : QStringLiteral("chevron.right"),
                                    9, VelmorInk::faint(), 2.0)));
    m_thinkingScroll->setVisible(open);
}

QWidget* VelmorLiveReplyView::piece(const std::string& text, int firstBlock) {
    VelmorDocumentView::Options options;
    options.compact = true;
    options.selectable = false;
    options.fresh = m_message.id;
    // The piece numbers its paragraphs from 0; the fade keys number them across the whole reply,
    // so a paragraph keeps its key when the open tail becomes a kept piece.
    options.isNew = [firstBlock](const std::string& key) {
        // Searches from the end, as the id before the number can contain dashes itself. A key
        // without a plain number at its end is passed on unchanged.
        const auto dash = key.rfind('-');
        std::string whole = key;
        if (dash != std::string::npos && dash + 1 < key.size() &&
            key.find_first_not_of("0123456789", dash + 1) == std::string::npos)
            whole = key.substr(0, dash + 1) + std::to_string(firstBlock + std::stoi(key.substr(dash + 1)));
        return VelmorFreshText::isNew(whole);
    };
    const auto root = m_d.root ? m_d.root() : std::nullopt;
    const VelmorDoc doc =
        VelmorMarkdown::parse(VelmorDash::undashed(text), VelmorThreadDocs::linker(root), true);
    auto* view = new VelmorDocumentView(doc, options, m_words);
    // Read back by setWords() to know at which number the next piece starts.
    view->setProperty("blocks", static_cast<int>(doc.blocks.size()));
    view->setMaximumWidth(VelmorChatRows::kMaxWidth + 2 * VelmorDocumentView::kHighlightReach);
    if (m_d.link) connect(view, &VelmorDocumentView::linkActivated, view, m_d.link);
    return view;
}

// Empties the whole column, tail included, so the tail pointer only has to be cleared here. The
// count of parses runs on.
void VelmorLiveReplyView::restart() {
    retireLayoutItems(m_wordsColumn);
    m_keptText.clear();
    m_keptBlocks = 0;
    m_tail = nullptr;
    m_tailText.clear();
}

void VelmorLiveReplyView::setWords(const std::string& text) {
    // The kept text must be the exact beginning of the new text, since its pieces are not drawn
    // again. While nothing is kept, any text passes.
    const bool grows =
        text.size() >= m_keptText.size() && text.compare(0, m_keptText.size(), m_keptText) == 0;
    // Not a continuation (rewritten): start over.
    if (!grows) restart();
    const std::string rest = text.substr(m_keptText.size());
    const std::size_t cut = stableEnd(rest);
    if (cut > 0) {
        // The closed paragraphs become a kept piece; the open part stays the tail.
        if (m_tail) {
            // The old tail leaves first, so that the kept piece is added straight after the
            // earlier ones and the order on screen matches the text.
            m_wordsColumn->removeWidget(m_tail);
            retireWidget(m_tail);
            m_tail = nullptr;
            m_tailText.clear();
        }
        // Drawn with the block count from before this piece; adding its own blocks first would
        // shift all its fade keys.
        QWidget* kept = piece(rest.substr(0, cut), m_keptBlocks);
        m_wordsColumn->addWidget(kept);
        ++m_parses;
        m_keptText += rest.substr(0, cut);
        m_keptBlocks += kept->property("blocks").toInt();
    }
    const std::string tail = text.substr(m_keptText.size());
    // A tail that has not changed is left as drawn and costs no parse. After "One.", an empty line
    // and "Tw", a further "o" redraws only "Two", while the piece with "One." stays.
    if (tail != m_tailText || (!m_tail && !tail.empty())) {
        if (m_tail) {
            m_wordsColumn->removeWidget(m_tail);
            retireWidget(m_tail);
            m_tail = nullptr;
        }
        if (!tail.empty()) {
            m_tail = piece(tail, m_keptBlocks);
            m_wordsColumn->addWidget(m_tail);
            ++m_parses;
        }
        m_tailText = tail;
    }
    m_words->setVisible(!text.empty());
}

int VelmorLiveReplyView::pieces() const {
    return m_wordsColumn->count();
}

void VelmorLiveReplyView::set(const VelmorChatMessage& message, std::optional<std::string> status,
                              std::optional<TimePoint> since) {
    // Compared before the stored message is overwritten. The new message must then be stored
    // before setWords() runs, because piece() takes the id for its fade keys from it.
    const bool fresh = message.id != m_message.id;
    m_message = message;
    m_status = std::move(status);
    m_since = since;
    if (fresh) restart();
    setWords(message.text);

    const bool working = since.has_value();
    // The mark is replaced only when work starts or ends, so the many updates in between keep the
    // same widget.
    if (working != m_working) {
        m_working = working;
        auto* old = m_speaker;
        m_speaker = VelmorChatRows::speaker(working, this);
        replaceRetiring(m_column, old, m_speaker);
    }
    const std::string thinking = message.thinking.value_or("");
    m_thinking->setText(QString::fromStdString(thinking));
    m_thinkingButton->setVisible(!thinking.empty());
    if (thinking.empty()) m_thinkingScroll->hide();
    m_note->setText(message.note ? QString::fromStdString(*message.note) : QString());
    m_note->setVisible(message.note.has_value());
    // Taken from the message's state, while the speaker mark and the timer go by the start time;
    // the two are separate inputs.
    const bool running = message.state == VelmorChatMessage::State::Streaming;
    std::optional<QString> took;
    if (message.durationMs)
        took = QString::fromStdString(VelmorChatStep::format(*message.durationMs / 1000.0));
    m_trail->set(message.trail(), running, took);

    // The menu follows the words it copies.
    for (auto* a : actions()) {
        // actions() returns a list of its own, so removing while looping is fine. Deletion is put
        // off to the event loop, in case one of these actions is being triggered right now.
        removeAction(a);
        a->deleteLater();
    }
    VelmorChatRows::addMessageMenu(
        this, m_d.actions,
        {message.id, message.text, message.role == VelmorChatMessage::Role::Velmor, running});
    if (since)
        m_timer->start();
    else
        m_timer->stop();
    // Writes the status line at once instead of up to 250 ms later, and also clears it when the
    // timer has just been stopped.
    tick();
}

void VelmorLiveReplyView::tick() {
    // Reads the clock anew each time and works out the seconds from the start time, so a late or
    // missed timer beat does not make the count drift.
    const auto now = m_d.now ? m_d.now() : std::chrono::system_clock::now();
    const auto text = statusText(m_status, m_since, m_message.text.empty(), now);
    m_statusLine->setText(text.value_or(QString()));
    m_statusLine->setAccessibleName(text.value_or(QString()));
    m_statusLine->setVisible(text.has_value());
}

}  // namespace velmor
