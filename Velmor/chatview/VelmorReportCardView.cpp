/*
 * Builds all parts of the card once, then lets sync() show, hide and fill them from the thread's
 * report. Both the thread's change signal and each edit of the field lead to sync(), so it must be
 * cheap to repeat and rebuilds a notice only when its words differ. Answers go the other way,
 * through readBack() on the thread; the view changes nothing itself and waits for the next signal
 * to show the result.
 */
#include "Velmor/chatview/VelmorReportCardView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "Velmor/chat/VelmorThread.h"
#include "Velmor/chatview/VelmorChatRows.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorSetupButton.h"

namespace velmor {
namespace {

namespace R = VelmorChatRows;
using ReportStatus = VelmorReportCard::Status;

class Rule : public QWidget {
public:
    explicit Rule(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), VelmorInk::rule()); }
};

// The excerpt's box: a line along its leading edge, 8 outside the text.
class Excerpt : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter(this).fillRect(QRect(0, 0, 1, height()), VelmorInk::line());
    }
};

}  // namespace

// Counts the steps from white space into a word: "  it  works " gives 2, and an empty or blank
// text gives 0.
int VelmorReportCardView::wordCount(const QString& words) {
    int n = 0;
    bool in = false;
    for (const QChar c : words) {
        const bool space = c.isSpace();
        if (!space && !in) ++n;
        in = !space;
    }
    return n;
}

// The order of the column matters to sync(): rule 0, title 1, placeholder 2, excerpt 3, answer row
// 4. The thread is held by reference and must outlive the view.
VelmorReportCardView::VelmorReportCardView(VelmorThread& thread, std::string path, QWidget* parent)
    : QWidget(parent), m_thread(thread), m_path(std::move(path)) {
    setMaximumWidth(R::kMaxWidth);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 6, 0, 0);
    m_column->setSpacing(8);
    m_column->addWidget(new Rule(this));
    m_title = inkLabel(QString(), systemFont(13), VelmorInk::title(), R::kQuiet, this);
    m_title->setFont(systemFont(13, QFont::DemiBold));
    m_column->addWidget(m_title);

    m_placeholder = new QWidget(this);
    m_placeholder->setFixedHeight(12);
    m_placeholder->setMaximumWidth(360);
    m_placeholder->setAutoFillBackground(true);
    QPalette p = m_placeholder->palette();
    p.setColor(QPalette::Window, VelmorInk::fill());
    m_placeholder->setPalette(p);
    m_column->addWidget(m_placeholder);

    m_excerpt = new Excerpt(this);
    auto* ex = new QVBoxLayout(m_excerpt);
    ex->setContentsMargins(8, 0, 0, 0);
    auto* scroll = new QScrollArea(m_excerpt);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // A longer excerpt scrolls inside these 150 pixels instead of stretching the card.
    scroll->setMaximumHeight(150);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    // Made without a parent because setWidget() below hands it to the scroll area.
    m_text = inkLabel(QString(), systemFont(12), VelmorInk::faint(), R::kQuiet, nullptr);
    m_text->setMaximumWidth(QWIDGETSIZE_MAX);
    m_text->setAlignment(Qt::AlignTop | Qt::AlignLeft);
    scroll->setWidget(m_text);
    scroll->viewport()->setAutoFillBackground(false);
    // Has to follow setWidget(), which turns the label's background fill on.
    m_text->setAutoFillBackground(false);
    ex->addWidget(scroll);
    m_column->addWidget(m_excerpt);

    m_answer = new QWidget(this);
    auto* row = new QHBoxLayout(m_answer);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    // Sends the fixed word at once, whatever the field holds.
    m_accepted = new VelmorSetupButton(
        QStringLiteral("accepted"), QString(), true, true, [this] { m_thread.readBack("accepted"); },
        m_answer);
    row->addWidget(m_accepted, 0, Qt::AlignVCenter);
    m_field = new QLineEdit(m_answer);
    m_field->setFont(systemFont(12.5));
    m_field->setFixedHeight(28);
    m_field->setFrame(false);
    m_field->setTextMargins(8, 0, 8, 0);
    m_field->setStyleSheet(QStringLiteral("QLineEdit{background:%1;color:%2;border:none;}")
                               .arg(VelmorInk::css(VelmorInk::fill()), VelmorInk::css(VelmorInk::title())));
    row->addWidget(m_field, 1, Qt::AlignVCenter);
    m_send = new VelmorSetupButton(
        QStringLiteral("Send"), QString(), false, false, [this] { send(); }, m_answer);
    row->addWidget(m_send, 0, Qt::AlignVCenter);
    m_column->addWidget(m_answer);

    // Return calls send() even while the Send button is disabled, so the button's state is no
    // guard for this path.
    connect(m_field, &QLineEdit::returnPressed, this, &VelmorReportCardView::send);
    // Each edit runs the whole of sync(), since Send's enabled state depends on the words in the
    // field.
    connect(m_field, &QLineEdit::textChanged, this, &VelmorReportCardView::sync);
    connect(&m_thread, &VelmorThread::changed, this, &VelmorReportCardView::sync);
    sync();
}

// The field is not cleared here, so the words are still there if the card comes back with an
// error.
void VelmorReportCardView::send() {
    // The words go as typed; the thread model trims them and acts only on a ready card.
    m_thread.readBack(m_field->text().toStdString());
}

void VelmorReportCardView::sync() {
    const auto& card = m_thread.report();
    if (!card || card->path != m_path) return;  // the thread has moved on; this row goes
    m_title->setText(QStringLiteral("Close it in your words: ") + QString::fromStdString(card->title));
    const bool loading = card->status == ReportStatus::Loading, failed = card->status == ReportStatus::Failed;
    const bool ready = card->status == ReportStatus::Ready, sending = card->status == ReportStatus::Sending;
    m_placeholder->setVisible(loading);

    // A notice is built for the first failure and again only when the reason differs; a repeated
    // signal with the same reason keeps the one on show.
    if (failed && (!m_failure || m_shownFailure != card->failure)) {
        retireWidget(m_failure);
        m_shownFailure = card->failure;
        m_failure = new VelmorInkNotice(
            VelmorInk::amber(),
            QStringLiteral("It could not be read: ") + QString::fromStdString(card->failure), std::nullopt,
            {}, this);
        // Index 3 is just after the placeholder, which pushes the excerpt to 4 and the answer row
        // to 5.
        m_column->insertWidget(3, m_failure);
    }
    // A notice from an earlier failure is kept but hidden once the card loads again.
    if (m_failure) m_failure->setVisible(failed);

    // Excerpt and answer row stay up while sending, so the card does not collapse and reopen
    // around a send that fails.
    m_excerpt->setVisible(ready || sending);
    m_answer->setVisible(ready || sending);
    // Skipping an equal text spares a new layout of the excerpt on every keystroke.
    if (m_text->text() != QString::fromStdString(card->text))
        m_text->setText(QString::fromStdString(card->text));

    // No error and an empty error count as the same. Going from none to "x" builds a notice, "x"
    // again keeps it, and back to none retires it.
    const std::string error = card->error.value_or("");
    if (error != m_shownError || (!m_error && !error.empty())) {
        retireWidget(m_error);
        m_error = nullptr;
        m_shownError = error;
        if (!error.empty()) {
            m_error = new VelmorInkNotice(VelmorInk::amber(), QString::fromStdString(error), std::nullopt, {},
                                          this);
            // Looked up rather than fixed, because the answer row's index is 4 or 5 depending on
            // whether a failure notice was ever inserted.
            m_column->insertWidget(m_column->indexOf(m_answer), m_error);
        }
    }
    if (m_error) m_error->setVisible(ready || sending);

    // The one-word button is offered only when a single word is enough.
    m_accepted->setVisible(card->wordsNeeded == 1);
    m_accepted->setEnabled(ready);
    // With 5 words needed the hint names the 5; with 1 or fewer it gives no number.
    m_field->setPlaceholderText(
        card->wordsNeeded > 1
            ? QStringLiteral("In my words (at least %1 words)").arg(static_cast<qlonglong>(card->wordsNeeded))
            : QStringLiteral("In my words"));
    m_send->setText(sending ? QStringLiteral("Sending…") : QStringLiteral("Send"));
    // One word enables Send; the number needed is only told in the placeholder, not checked here.
    m_send->setEnabled(ready && wordCount(m_field->text()) >= 1);
    // The two labels differ in width, so the row is asked to lay the button out again.
    m_send->updateGeometry();
}

}  // namespace velmor
