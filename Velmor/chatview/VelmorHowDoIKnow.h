#pragma once
// The fold under an answer that lists the notes and pages it drew on, each named in the user's
// terms ("your note from yesterday"), and opens one at the cited line. A source that cannot be
// opened is still listed, dimmed. Labels are made at each drawing with the current date.
// Main thread.

#include <QWidget>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "Velmor/runner/VelmorEntry.h"

class QVBoxLayout;

namespace velmor {

class VelmorInkLink;

class VelmorHowDoIKnow : public QWidget {
    Q_OBJECT
public:
    using TimePoint = std::chrono::system_clock::time_point;
    using Source = VelmorEntry::Source;

    struct Deps {
        // Whether the page sheet can open the source; checked when drawn and again on a click.
        std::function<bool(const Source&)> opens;
        std::function<void(const Source&)> open;
        std::function<TimePoint()> now;
    };

    VelmorHowDoIKnow(std::vector<Source> sources, Deps deps, QWidget* parent = nullptr);

    static std::string name(const std::string& file, TimePoint today);
    // The sources without those whose label repeats an earlier one.
    static std::vector<Source> unique(const std::vector<Source>& sources, TimePoint today);

    bool isOpen() const { return m_open; }
    void toggle();
    VelmorInkLink* link() const { return m_link; }
    QList<QWidget*> rows() const { return m_rows; }

private:
    void redraw();

    std::vector<Source> m_sources;
    Deps m_d;
    bool m_open = false;
    VelmorInkLink* m_link = nullptr;
    QVBoxLayout* m_column = nullptr;
    QList<QWidget*> m_rows;
};

}  // namespace velmor
