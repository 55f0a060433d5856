#pragma once
// The reports waiting for their project's Claude Code to read them: one row each, with the link
// that copies the line to paste into that Claude Code. The last copied row says "Copied".
// Main thread.

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/chat/VelmorThread.h"

class QVBoxLayout;

namespace velmor {

class VelmorInkLink;

class VelmorNeedsDirectorView : public QWidget {
    Q_OBJECT
public:
    explicit VelmorNeedsDirectorView(VelmorThread& thread, QWidget* parent = nullptr);

    QList<VelmorInkLink*> links() const { return m_links; }
    void sync();

private:
    VelmorThread& m_thread;
    QVBoxLayout* m_column = nullptr;
    std::vector<VelmorNeededReport> m_shown;
    std::optional<std::string> m_copied;
    QList<QWidget*> m_rows;
    QList<VelmorInkLink*> m_links;
};

}  // namespace velmor
