#pragma once
// The reports waiting for their project's Claude Code to read them: one row each, with the link
// that copies the line to paste into that Claude Code. The last copied row says "Copied"; a line
// the thread refuses to copy says so under the list, and no row claims a copy. Main thread.

#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/chat/VelmorThread.h"

class QLabel;
class QVBoxLayout;

namespace velmor {

class VelmorInkLink;

class VelmorNeedsDirectorView : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kRefused =
        "Not copied: this report's path holds a line break, a quotation mark or a hidden character, so "
        "its line could say more than it shows.";

    explicit VelmorNeedsDirectorView(VelmorThread& thread, QWidget* parent = nullptr);

    QList<VelmorInkLink*> links() const { return m_links; }
    QLabel* refusedLine() const { return m_refused; }
    void sync();

private:
    VelmorThread& m_thread;
    QVBoxLayout* m_column = nullptr;
    std::vector<VelmorNeededReport> m_shown;
    std::optional<std::string> m_copied;
    QLabel* m_refused = nullptr;
    QList<QWidget*> m_rows;
    QList<VelmorInkLink*> m_links;
};

}  // namespace velmor
