#pragma once
// The Schedule page: every scheduled job as a row, how many are on, the scheduler's problem line,
// a warning with a one-click fix when the jobs that are on cost more a day than the daily cap,
// the reminders that already went off folded behind one link, and a closing note. Its header
// opens a card where a new job is described in plain words and made by the runner. The page owns
// only which card and row are open and what is typed; the rest is read from its models at each
// redraw. Each time the page comes into view it asks the scheduler to read the list again
// without running anything. Main thread.

#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/docs/VelmorActions.h"
#include "Velmor/schedule/VelmorScheduleState.h"
#include "Velmor/schedule/VelmorScheduledJob.h"
#include "Velmor/scheduleview/VelmorScheduleViewClock.h"

class QLabel;
class QPushButton;
class QTimer;
class QVBoxLayout;

namespace velmor {

class VelmorActionCard;
class VelmorAfterMotion;
class VelmorBudget;
class VelmorInkLink;
class VelmorPageVisits;
class VelmorScheduledRow;
class VelmorScheduler;
class VelmorSheetModel;
class VelmorWordsBox;

class VelmorScheduledPage : public QWidget {
    Q_OBJECT
public:
    struct Deps {
        VelmorScheduler* scheduler = nullptr;      // required
        VelmorActions* actions = nullptr;          // no new-job card without it
        VelmorBudget* budget = nullptr;            // no budget notice without it
        VelmorSheetModel* sheet = nullptr;         // the remembered scroll; a plain one without it
        VelmorPageVisits* visits = nullptr;        // without it the page reloads each time it is shown
        VelmorAfterMotion* afterMotion = nullptr;  // a new visit's reload waits for the sheet's motion
        VelmorScheduleViewClock clock;
        // The line about the helper being missing or out of date, with its fix; may be empty.
        std::function<QWidget*(QWidget* parent)> helperLine;
    };

    static constexpr const char* kNewJobKey = "schedule-new";

    explicit VelmorScheduledPage(Deps services, QWidget* parent = nullptr);
    ~VelmorScheduledPage() override;

    // Derived afresh from the jobs at each redraw, in list order.
    static std::vector<VelmorScheduledJob> doneReminders(const std::vector<VelmorScheduledJob>& jobs);
    static std::vector<VelmorScheduledJob> listed(const std::vector<VelmorScheduledJob>& jobs);
    static int onCount(const std::vector<VelmorScheduledJob>& listed, const VelmorScheduleState& state);
    // 1.15 times the estimate, rounded up to the next half dollar.
    static double raisedCap(double estimate);
    static std::string budgetText(double estimate, double cap);
    static std::string raiseTitle(double raised);
    static std::string doneLink(int done, bool showing);
    static std::string doneLine(const VelmorScheduledJob& job, double now, const icu::TimeZone& zone);

    bool adding() const { return m_adding; }
    const std::optional<std::string>& openRow() const { return m_openRow; }
    bool showDone() const { return m_showDone; }
    // The redraw, also run whenever a model publishes a change.
    void redraw();

    // Parts, for tests.
    QPushButton* addButton() const { return m_add; }
    VelmorActionCard* card() const { return m_card; }
    VelmorWordsBox* wordsBox() const { return m_words; }
    QLabel* onCountLabel() const { return m_onCount; }
    QLabel* problemLabel() const { return m_problem; }
    QLabel* emptyLabel() const { return m_empty; }
    QWidget* budgetNotice() const { return m_budgetNotice; }
    VelmorInkLink* doneLinkButton() const { return m_doneLink; }
    QWidget* doneList() const { return m_doneList; }
    std::vector<VelmorScheduledRow*> rows() const;

protected:
    // Leaving the page drops the new job's ended run, so a refusal does not greet the next visit.
    void hideEvent(QHideEvent* event) override;

private:
    void appeared();
    void clickAdd();
    void toggleRow(const std::string& name);
    void drawRows(const std::vector<VelmorScheduledJob>& listed);
    void drawBudget(const std::vector<VelmorScheduledJob>& listed);
    void drawDone(const std::vector<VelmorScheduledJob>& done);
    void drawCard();
    void scheduleRedraw();

    Deps m_s;
    bool m_adding = false;
    std::optional<std::string> m_openRow;
    bool m_showDone = false;
    std::optional<VelmorActions::Run::State> m_cardState;
    bool m_redrawPending = false;

    QPushButton* m_add = nullptr;
    QLabel* m_onCount = nullptr;
    VelmorActionCard* m_card = nullptr;
    VelmorWordsBox* m_words = nullptr;
    QWidget* m_budgetNotice = nullptr;
    std::string m_budgetShown;
    QVBoxLayout* m_budgetSlot = nullptr;
    QLabel* m_problem = nullptr;
    QWidget* m_list = nullptr;
    QVBoxLayout* m_rowsColumn = nullptr;
    std::map<std::string, VelmorScheduledRow*> m_rows;
    VelmorInkLink* m_doneLink = nullptr;
    QWidget* m_doneList = nullptr;
    QLabel* m_empty = nullptr;
};

}  // namespace velmor
