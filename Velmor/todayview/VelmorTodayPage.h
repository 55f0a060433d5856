#pragma once
// The Today page: the Today home, the runner and scheduled-job notices, the day's story (the
// Today words written today, else the runner's day page, else an empty notice that asks for it),
// what is in flight, what was done today, and the needs that wait now. It only reads the store
// and the Today model, and draws again when either changes. Main thread.

#include <QWidget>
#include <optional>

#include "Velmor/summary/VelmorForYou.h"
#include "Velmor/summary/VelmorTodayWords.h"
#include "Velmor/todayview/VelmorTodayDeps.h"

class QVBoxLayout;

namespace velmor {

class VelmorTodayHome;
class VelmorTodayRunnerNotice;

class VelmorTodayPage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kBullets = 5;
    static constexpr int kFlights = 4;
    static constexpr int kNeeds = 3;

    VelmorTodayPage(VelmorTodayDeps services, QWidget* parent = nullptr);

    // Draws again at the next turn of the event loop (changes come in bursts); while the page is
    // hidden it waits for the page to show.
    void refreshSoon();
    void refresh();
    // What the board and the session log change (the home's counts, main button and history
    // rows), set in place at the next turn of the event loop; the rest of the page stays as it is.
    // Hook events come by the thousand a second: each turn costs the rows that changed. Hidden, it
    // waits for the page to show, as refreshSoon does.
    void updateSoon();
    // The page came on screen: the Today model reloads its pages and the home reads the log.
    void appear();

    // The store's Today words when they were written on now's day; none otherwise.
    static std::optional<VelmorTodayWords> wordsOfToday(const std::optional<VelmorTodayWords>& words,
                                                        double now);
    // "✓", "→" or "●", its colour and size, for a bullet's state.
    struct Mark {
        QString text;
        QString color;
        double size;
    };
    static Mark mark(const std::string& state);

    VelmorTodayHome* home() const { return m_home; }

protected:
    void showEvent(QShowEvent*) override;

private:
    // `whole` builds the page again; otherwise only the home is updated. A whole build asked in the
    // same turn wins.
    void queueRefresh(bool whole);
    int visibleNeeds(double now) const;
    QWidget* story(const VelmorTodayWords& words, int waiting);
    QWidget* flights(const VelmorTodayWords& words);
    QWidget* done(const VelmorTodayWords& words);
    QWidget* needsNow(const std::vector<VelmorForYou::Need>& needs);
    QWidget* links(const std::optional<std::vector<VelmorTodayWords::Link>>& links, QWidget* parent);

    VelmorTodayDeps m_s;
    QVBoxLayout* m_column = nullptr;
    VelmorTodayHome* m_home = nullptr;
    VelmorTodayRunnerNotice* m_notice = nullptr;
    QWidget* m_body = nullptr;
    bool m_queued = false;
    bool m_whole = false;
    // A moment of the day the page was last built for.
    double m_builtAt = 0;
};

}  // namespace velmor
