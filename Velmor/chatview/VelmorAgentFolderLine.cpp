/*
 * Draws one row of words and links about the AI's working place, with a problem sentence below it.
 * Changes of the agent or of the composer state both lead to sync, which derives a line from the
 * two and redraws only if it differs from the one last shown. The links and the folder menu call
 * the agent and leave the row alone; the agent's changed signal brings the new state back through
 * sync.
 */
#include "Velmor/chatview/VelmorAgentFolderLine.h"

#include <QAbstractButton>
#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/chat/VelmorAgentChat.h"
#include "Velmor/chatview/VelmorChatRows.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorRetire.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

namespace R = VelmorChatRows;

VelmorAgentFolderLine::VelmorAgentFolderLine(VelmorAgentChat& agent, ChatComposerState& state,
                                             QWidget* parent)
    : QWidget(parent), m_agent(agent), m_state(state) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 0, 0, 0);
    column->setSpacing(3);
    m_row = new QWidget(this);
    m_rowLayout = new QHBoxLayout(m_row);
    m_rowLayout->setContentsMargins(0, 0, 0, 0);
    m_rowLayout->setSpacing(10);
    column->addWidget(m_row);
    m_problem = inkLabel(QString(), systemFont(11), QColor("#F5A524"), R::kQuiet, this);
    m_problem->setWordWrap(true);
    column->addWidget(m_problem);
    connect(&m_agent, &VelmorAgentChat::changed, this, &VelmorAgentFolderLine::sync);
    // The composer state is watched too because its running flag goes into the line.
    connect(&m_state, &ChatComposerState::changed, this, &VelmorAgentFolderLine::sync);
    m_shown.present = true;  // differs from any line, so the first sync draws
    sync();
}

void VelmorAgentFolderLine::sync() {
    const auto line = VelmorChatLines::folderLine(m_agent, m_state.running());
    // Most of the work below is a full rebuild, so a change that leaves the line equal keeps the
    // present widgets.
    if (line == m_shown) return;
    m_shown = line;
    setVisible(line.present);
    // Disabling this widget disables its children as well, so the links need no check of their
    // own.
    setEnabled(line.enabled);
    retireLayoutItems(m_rowLayout);
    auto words = [this](const QString& t, const QColor& c) {
        m_rowLayout->addWidget(inkLabel(t, systemFont(11), c, R::kQuiet, m_row));
    };
    auto link = [this](const QString& t, std::function<void()> act) {
        auto* b = R::underlined(t, 11, m_row);
        // The action is copied into the connection, because the parameter is gone by the time of a
        // click.
        connect(b, &QToolButton::clicked, this, [act] { act(); });
        m_rowLayout->addWidget(b);
    };
    // Working on the computer wins over folders: if both are set, the folders are not listed.
    if (line.workingOnComputer) {
        words(QStringLiteral("Working on your computer"), VelmorInk::faint());
        link(QStringLiteral("Talk only"), [this] { m_agent.talkOnly(); });
    } else if (!line.folders.empty()) {
        words(QStringLiteral("Working in"), VelmorInk::faint());
        for (const auto& folder : line.folders) {
            const QString name = QString::fromStdString(VelmorChatLines::folderName(folder));
            QLabel* l = inkLabel(name, systemFont(11), VelmorInk::title(), R::kQuiet, m_row);
            l->setWordWrap(false);
            // The label shows the name from folderName, and the tooltip carries the folder string
            // itself.
            setPlainToolTip(l, QString::fromStdString(folder));
            l->setAccessibleName(QStringLiteral("Working in ") + name);
            auto* away = new QAction(QStringLiteral("Take this folder away"), l);
            // Captures a copy of the folder, since the line it belongs to is local to this call.
            connect(away, &QAction::triggered, this, [this, folder] { m_agent.remove(folder); });
            l->addAction(away);
            // With this policy Qt builds the context menu from the label's own actions, here the
            // single one to take the folder away.
            l->setContextMenuPolicy(Qt::ActionsContextMenu);
            m_rowLayout->addWidget(l);
        }
        link(QStringLiteral("Add a folder…"), [this] { m_agent.pickFolder(); });
        link(QStringLiteral("Talk only"), [this] { m_agent.talkOnly(); });
    }
    m_rowLayout->addStretch(1);
    // A line can be present with only a problem, and then the row is hidden and the sentence
    // stands alone.
    m_row->setVisible(line.workingOnComputer || !line.folders.empty());
    m_problem->setText(line.problem ? QString::fromStdString(*line.problem) : QString());
    m_problem->setVisible(line.problem.has_value());
}

QStringList VelmorAgentFolderLine::texts() const {
    QStringList out;
    for (int i = 0; i < m_rowLayout->count(); ++i) {
        // The stretch at the end has no widget, and qobject_cast of null gives null, so it adds
        // nothing. One folder named "notes" gives "Working in", "notes", "Add a folder…", "Talk
        // only".
        QWidget* w = m_rowLayout->itemAt(i)->widget();
        if (auto* l = qobject_cast<QLabel*>(w)) out << l->text();
        if (auto* b = qobject_cast<QAbstractButton*>(w)) out << b->text();
    }
    return out;
}

}  // namespace velmor
