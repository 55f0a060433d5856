/*
 * Builds the panel's widgets once and then keeps them in step with the capture model. The buttons
 * and the words box write to the model; its changed signal, like runsChanged from the actions,
 * leads to refresh, which sets the widgets again from the state it reads there. Opening and
 * closing only show and hide the window, so the widgets last from one use to the next. The outcome
 * of a send appears in the status line while the model's capturePath() holds, and in the run line
 * otherwise.
 */
#include "Velmor/docsview/VelmorCapturePanel.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

#include "Velmor/docs/VelmorActions.h"
#include "Velmor/docs/VelmorCaptureModel.h"
#include "Velmor/docsview/VelmorRunLine.h"
#include "Velmor/docsview/VelmorWordsBox.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

namespace {

// The two kind buttons are in no button group; refresh checks one and unchecks the other from the
// model's kind.
QPushButton* kindButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(systemFont(11.5, QFont::DemiBold));
    b->setCheckable(true);
    b->setStyleSheet(
        "QPushButton { color:#D6D0C5; background: rgba(255,255,255,18); border:none; padding:4px 9px; }"
        "QPushButton:checked { color:#0B0B0A; background:#F4EFE6; }");
    return b;
}

QPushButton* inkLink(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setFont(systemFont(12, QFont::Medium));
    b->setFixedHeight(24);
    b->setStyleSheet(
        "QPushButton { color:#E6E0D5; background: transparent; border:none; padding:0 8px; }"
        "QPushButton:hover { background: rgba(255,255,255,13); }");
    return b;
}

}  // namespace

// The model and the actions are used without a test, so both must be set. The signals are
// connected and refresh is called at the end because refresh touches nearly every widget made
// here.
VelmorCapturePanel::VelmorCapturePanel(Deps services, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_s(std::move(services)) {
    setObjectName("capturePanel");
    setAttribute(Qt::WA_TranslucentBackground, false);
    setFixedSize(kWidth, kHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto* kinds = new QHBoxLayout;
    kinds->setSpacing(6);
    m_idea = kindButton("Idea", this);
    m_file = kindButton("File this", this);
    kinds->addWidget(m_idea);
    kinds->addWidget(m_file);
    kinds->addStretch(1);
    kinds->addWidget(inkLabel("Esc closes", systemFont(10.5), VelmorInk::faint(), InkLabel{}, this));
    column->addLayout(kinds);
    connect(m_idea, &QPushButton::clicked, this, [this] { m_s.model->setKind(VelmorActions::Verb::Idea); });
    connect(m_file, &QPushButton::clicked, this, [this] { m_s.model->setKind(VelmorActions::Verb::File); });

    // The run line below and the run looked up in refresh use this same key, so they follow the
    // run of this box.
    m_words = new VelmorWordsBox(VelmorCaptureModel::kKey, *m_s.actions, this);
    m_words->setSendTitle("Send");
    // The words passed in are not used: the textChanged connection below has already given them to
    // the model.
    m_words->setAction([this](const std::string&) { m_s.model->send(); });
    connect(m_words->editor(), &QPlainTextEdit::textChanged, this,
            [this] { m_s.model->setText(m_words->words()); });
    column->addWidget(m_words);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    // Hidden while it has no words; each line it shows gives it its font and colour.
    m_status = inkLabel(QString(), appFont(), VelmorInk::faint(),
                        InkLabel{.wrap = true, .yields = true, .name = "captureStatus"}, this);
    statusRow->addWidget(m_status, 1);
    m_tryAgain = inkLink("Try again", this);
    m_copy = inkLink("Copy", this);
    statusRow->addWidget(m_tryAgain);
    statusRow->addWidget(m_copy);
    column->addLayout(statusRow);
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { m_s.model->send(); });
    connect(m_copy, &QPushButton::clicked, this, [this] { m_s.model->copyWords(); });
    m_runLine = new VelmorRunLine(VelmorCaptureModel::kKey, *m_s.actions, this);
    column->addWidget(m_runLine);
    m_seeIdeas = new QPushButton("See it in Ideas", this);
    m_seeIdeas->setObjectName("seeIdeas");
    m_seeIdeas->setCursor(Qt::PointingHandCursor);
    m_seeIdeas->setFont(systemFont(11.5, QFont::Medium));
    m_seeIdeas->setStyleSheet("QPushButton { color:#8FB8FF; background: transparent; border:none; }");
    connect(m_seeIdeas, &QPushButton::clicked, this, [this] {
        // Closes first, so the panel is out of the way when the Ideas page is asked for. The
        // callback may be left unset.
        closePanel();
        if (m_s.seeIdeas) m_s.seeIdeas();
    });
    column->addWidget(m_seeIdeas, 0, Qt::AlignLeft);
    column->addStretch(1);

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // With the window as its context, Escape works whichever widget of the panel has the keyboard,
    // the text box included.
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &VelmorCapturePanel::closePanel);
    connect(m_s.model, &VelmorCaptureModel::changed, this, &VelmorCapturePanel::refresh);
    connect(m_s.actions, &VelmorActions::runsChanged, this, &VelmorCapturePanel::refresh);
    m_s.model->onSaved = [this] { closePanel(); };
    refresh();
}

// beforeShow comes first, so what it prepares is ready when the model is told of the opening. The
// focus is set from a zero timer, after control has returned to the event loop, and not in the
// middle of showing and activating.
void VelmorCapturePanel::showPanel() {
    if (m_s.beforeShow) m_s.beforeShow();
    // onSaved holds a single callback, so it is set again at each opening in case something else
    // was assigned in between.
    m_s.model->onSaved = [this] { closePanel(); };
    m_s.model->opened();
    // Without a callback, or when it gives an empty area, the primary screen's free area is used.
    QRect area = m_s.screenArea ? m_s.screenArea() : QRect();
    if (area.isEmpty() && QGuiApplication::primaryScreen())
        area = QGuiApplication::primaryScreen()->availableGeometry();
    // Centres the panel: an area starting at 0 and 1440 wide gives 720 - 260 = 460.
    move(area.x() + area.width() / 2 - kWidth / 2, area.top() + 8);
    show();
    raise();
    activateWindow();
    // The caret goes back into the box at every open.
    QTimer::singleShot(0, this, [this] { m_words->editor()->setFocus(Qt::OtherFocusReason); });
}

// Escape, a click elsewhere, a finished save and the Ideas button all end here, so whatever must
// happen on closing belongs in this method. The model's words are not touched.
void VelmorCapturePanel::closePanel() {
    // Voice input into this box ends with it, unsent; input aimed at another box goes on.
    m_words->stopTalking();
    hide();
}

// Activation changes come both when the panel gains the keyboard and when it loses it, so the
// state is asked for as well. The visibility test leaves out a panel that is already hidden.
void VelmorCapturePanel::changeEvent(QEvent* e) {
    QWidget::changeEvent(e);
    // Clicking elsewhere closes the panel.
    if (e->type() == QEvent::ActivationChange && isVisible() && !isActiveWindow()) closePanel();
}

void VelmorCapturePanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), QColor("#0B0B0A"));
    p.setPen(QPen(QColor(255, 255, 255, 26), 1));
    // The half pixel puts the line, one wide, on the centres of the outermost pixels: at a width
    // of 520 it runs from 0.5 to 519.5, so the border is sharp and lies wholly inside the window.
    p.drawRect(QRectF(0.5, 0.5, width() - 1, height() - 1));
}

// Reads the whole state anew at each call, so it does not matter which signal led here or how many
// changes came before it.
void VelmorCapturePanel::refresh() {
    VelmorCaptureModel& m = *m_s.model;
    const bool idea = m.kind() == VelmorActions::Verb::Idea;
    m_idea->setChecked(idea);
    m_file->setChecked(!idea);
    m_words->setWords(m.text());
    m_words->setPlaceholder(
        idea ? "The idea, as it comes. Saved exactly as written, in ideas/."
             : "What to keep. Saved exactly as written in inbox/, then filed where it belongs.");
    const bool capture = m.capturePath();
    // Clears what an earlier state showed; the branches below only turn things on, so without this
    // the retry buttons would stay after a later save.
    m_tryAgain->hide();
    m_copy->hide();
    m_status->clear();
    if (capture) {
        // The order decides when several hold: a saved line goes before a failure, and a failure
        // before a save under way.
        if (m.savedLine()) {
            m_status->setText(QString::fromStdString(*m.savedLine()));
            m_status->setFont(systemFont(12.5));
            setLabelColor(m_status, colorFromHex("#AAA49A"));
        } else if (m.failure()) {
            m_status->setText(QString::fromStdString("Not saved: " + *m.failure()));
            m_status->setFont(systemFont(12));
            setLabelColor(m_status, colorFromHex("#F5B83D"));
            m_tryAgain->show();
            m_copy->show();
        } else if (m.saving()) {
            m_status->setText(QString::fromUtf8("Saving\u2026"));
            m_status->setFont(systemFont(12));
            setLabelColor(m_status, VelmorInk::faint());
        }
    }
    // The text alone decides, so the line takes no room off the capture path or when nothing has
    // been sent.
    m_status->setVisible(!m_status->text().isEmpty());
    m_runLine->setVisible(!capture && m_s.actions->run(VelmorCaptureModel::kKey).has_value());
    const std::optional<VelmorActions::Run> run = m_s.actions->run(VelmorCaptureModel::kKey);
    // Offered only for an idea whose run is done. The run is optional and is tested before its
    // state is read.
    m_seeIdeas->setVisible(!capture && idea && run && run->state == VelmorActions::Run::State::Done);
}

}  // namespace velmor
