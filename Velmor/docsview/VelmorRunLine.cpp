/*
 * Mirrors the run recorded under one key as a mark and a line of text. Each runsChanged signal,
 * whichever key it concerns, leads to a fresh lookup that sets text, colours and visibility
 * together. Between signals only a timer acts, turning the mark while the run works.
 */
#include "Velmor/docsview/VelmorRunLine.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include "Velmor/docs/VelmorActions.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"

namespace velmor {

namespace {
const QColor kRunWorkingInk = colorFromHex("#D6D0C5");
}  // namespace

VelmorRunLine::VelmorRunLine(std::string key, VelmorActions& actions, QWidget* parent)
    : QWidget(parent), m_key(std::move(key)), m_actions(actions) {
    setObjectName("runLine");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(7);
    // Hidden until a run shows, which gives both their colours.
    m_mark = inkLabel(QString(), systemFont(11), kRunWorkingInk, InkLabel{}, this);
    row->addWidget(m_mark, 0, Qt::AlignTop);
    m_line =
        inkLabel(QString(), systemFont(12), kRunWorkingInk,
                 InkLabel{.wrap = true, .selectable = true, .yields = true, .name = "runLineText"}, this);
    row->addWidget(m_line, 1);
    m_turn = new QTimer(this);
    // Four marks at 120 ms each make a full turn in 480 ms.
    m_turn->setInterval(120);
    connect(m_turn, &QTimer::timeout, this, [this] {
        static const char* kTurns[] = {"\u25D0", "\u25D3", "\u25D1", "\u25D2"};
        m_phase = (m_phase + 1) % 4;
        m_mark->setText(QString::fromUtf8(kTurns[m_phase]));
    });
    connect(&m_actions, &VelmorActions::runsChanged, this, &VelmorRunLine::refresh);
    // Picks up a run that began before this widget was made, and hides the line if there is none.
    refresh();
}

QString VelmorRunLine::lineText() const {
    // Asks whether the line itself is shown, whatever the state of the windows above it, so the
    // text is also given while the page is off screen. The check is needed because the label keeps
    // the last run's words after that run is gone.
    return isVisibleTo(parentWidget()) ? m_line->text() : QString();
}

QString VelmorRunLine::markText() const {
    return m_mark->text();
}

void VelmorRunLine::refresh() {
    const std::optional<VelmorActions::Run> run = m_actions.run(m_key);
    setVisible(run.has_value());
    if (!run) {
        // Otherwise the timer would go on turning a hidden mark.
        m_turn->stop();
        return;
    }
    m_line->setText(QString::fromStdString(run->line));
    switch (run->state) {
        case VelmorActions::Run::State::Working:
            m_mark->setText(QString::fromUtf8("\u25D0"));
            // Undoes the bold font of an earlier failure, since the same key can run again on the
            // same labels.
            m_mark->setFont(systemFont(11));
            setLabelColor(m_mark, kRunWorkingInk);
            setLabelColor(m_line, kRunWorkingInk);
            m_turn->start();
            break;
        case VelmorActions::Run::State::Done:
            m_turn->stop();
            m_mark->setText(QString::fromUtf8("\u2714"));
            m_mark->setFont(systemFont(11));
            setLabelColor(m_mark, colorFromHex("#8BD49C"));
            // Sets the line back from red in case the last state seen was a failure.
            setLabelColor(m_line, kRunWorkingInk);
            break;
        case VelmorActions::Run::State::Failed:
            m_turn->stop();
            m_mark->setText(QStringLiteral("!"));
            m_mark->setFont(systemFont(11, QFont::Bold));
            setLabelColor(m_mark, colorFromHex("#F28B82"));
            setLabelColor(m_line, colorFromHex("#F28B82"));
            break;
    }
}

}  // namespace velmor
