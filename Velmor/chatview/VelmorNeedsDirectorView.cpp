/*
 * Keeps one row per waiting report in step with the thread. The thread's changed signal runs
 * sync(), which just resets the link titles or, when the list differs, retires the rows and builds
 * new ones. A click stores its outcome in m_copied and m_refused and queues another sync() to show
 * it. m_shown, m_rows and m_links share one order, so an index into one fits the others.
 */
#include "Velmor/chatview/VelmorNeedsDirectorView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "Velmor/chat/VelmorThread.h"
#include "Velmor/chatview/VelmorChatRows.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

namespace R = VelmorChatRows;

VelmorNeedsDirectorView::VelmorNeedsDirectorView(VelmorThread& thread, QWidget* parent)
    : QWidget(parent), m_thread(thread) {
    setMaximumWidth(R::kMaxWidth);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 6, 0, 0);
    m_column->setSpacing(6);
    QLabel* head = inkLabel(QStringLiteral("Waiting for its project's Claude Code"), systemFont(12),
                            VelmorInk::faint(), R::kQuiet, this);
    head->setFont(systemFont(12, QFont::DemiBold));
    m_column->addWidget(head);
    // Must be in the column before the first sync(), which uses its index to place each row just
    // above it.
    m_refused = inkLabel(QString::fromUtf8(kRefused), systemFont(12), VelmorInk::amber(), R::kQuiet, this);
    m_refused->setObjectName(QStringLiteral("copyRefused"));
    m_refused->hide();
    m_column->addWidget(m_refused);
    connect(&m_thread, &VelmorThread::changed, this, &VelmorNeedsDirectorView::sync);
    sync();
}

void VelmorNeedsDirectorView::sync() {
    const auto& reports = m_thread.needsDirector();
    // The same reports keep their widgets. An empty list has no rows, so it goes on to the
    // rebuild, which then builds nothing.
    if (reports == m_shown && !m_rows.isEmpty()) {
        for (int i = 0; i < m_links.size(); ++i)
            m_links[i]->setText(m_copied == m_shown[static_cast<std::size_t>(i)].path
                                    ? QStringLiteral("Copied")
                                    : QStringLiteral("Copy the line for Claude Code"));
        return;
    }
    m_shown = reports;
    for (QWidget* w : m_rows) retireWidget(w);
    m_rows.clear();
    m_links.clear();
    for (const auto& report : m_shown) {
        auto* row = new QWidget(this);
        auto* l = new QHBoxLayout(row);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(6);
        // One line the row cuts rather than widens for.
        QLabel* title = inkLabel(QString::fromStdString(report.title), systemFont(12.5), VelmorInk::soft(),
                                 InkLabel{.maxWidth = R::kMaxWidth, .narrows = true}, row);
        l->addWidget(title, 1, Qt::AlignVCenter);
        l->addSpacing(8);
        // The click handler holds its own copy of the report, since the next rebuild overwrites
        // m_shown.
        auto* link = new VelmorInkLink(QStringLiteral("Copy the line for Claude Code"), {}, row);
        // The click changes the model, which redraws; the row is not deleted inside its own click.
        connect(link, &QAbstractButton::clicked, this, [this, report] {
            // Only a line that reached the clipboard is "Copied": a refused one says so, and no
            // row may claim what the clipboard holds.
            const bool copied = m_thread.copyLine(report);
            // The mark is a path, not a row index, so it survives a rebuild that moves the report;
            // a refusal also clears the mark of an earlier copy.
            m_copied = copied ? std::optional(report.path) : std::nullopt;
            m_refused->setVisible(!copied);
            QTimer::singleShot(0, this, &VelmorNeedsDirectorView::sync);
        });
        l->addWidget(link, 0, Qt::AlignVCenter);
        m_column->insertWidget(m_column->indexOf(m_refused), row);
        m_rows << row;
        m_links << link;
    }
    // New links start with the copy title, so a report copied before the rebuild gets its mark
    // back here.
    for (int i = 0; i < m_links.size(); ++i)
        if (m_copied == m_shown[static_cast<std::size_t>(i)].path)
            m_links[i]->setText(QStringLiteral("Copied"));
}

}  // namespace velmor
