#pragma once
// The page sheet the island shows when it is expanded on its page view: the rail of pages on the
// left, the document bar over a document, and the page area. Visited pages stay alive, each in a
// widget of its own, so going back to one is instant; only the page in front is visible (hidden
// widgets take no click and no accessibility focus). Documents and task stories get a fresh page
// on every load. Main thread.

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>

#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/sheet/VelmorKeptPages.h"
#include "Velmor/sheet/VelmorSheetModel.h"
#include "Velmor/sheetview/SheetMarks.h"
#include "Velmor/summary/VelmorForYou.h"

class QLabel;

namespace velmor {

class VelmorAfterMotion;
class VelmorDemoBar;
class VelmorDocBar;
class VelmorPageVisits;
class VelmorRail;

class VelmorSheetView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 860;
    static constexpr int kHeight = 568;
    static constexpr int kRailColumn = 160;
    static constexpr int kRailWidth = 150;

    struct Deps {
        VelmorSheetModel* model = nullptr;
        VelmorPageVisits* visits = nullptr;
        VelmorAfterMotion* afterMotion = nullptr;
        SheetMarks marks;
        // Builds a page's widget; the shell's gives every page one (a view without it, in a test,
        // shows an empty area).
        std::function<QWidget*(VelmorPage page, QWidget* parent)> pageFactory;
        // Builds a task's page; an empty area when empty or null.
        std::function<QWidget*(const std::string& task, QWidget* parent)> taskPage;
        // Folds the island.
        std::function<void()> collapse;
        std::function<void(const VelmorPlaces::Place&)> allowPlace;
        std::function<void()> storeStartSoon;
        // The refresh after the sheet comes on screen (the summary store and the current page).
        std::function<void()> afterAction;
        // The chat's own work when the sheet shows it again, and its request for the keyboard focus.
        std::function<void()> chatAppear;
        std::function<void()> chatFocus;
        // The action panel under a document of the data folder; none when empty.
        std::function<QWidget*(const VelmorDocRef& ref, QWidget* parent)> docPanel;
        // The summary's decisions, whose records carry their summary block; none when empty.
        std::function<std::vector<VelmorForYou::Decision>()> decisions;
        // The made-up person's folder is in use; the bar over the pages leads back to setup.
        std::function<bool()> isDemo;
        std::function<void()> backToSetup;
    };

    explicit VelmorSheetView(Deps services, QWidget* parent = nullptr);

    // The island is expanded on this view (true) or not.
    void setActive(bool active);
    bool active() const { return m_active; }
    // A model behind the rail's marks changed: they are read again while the sheet is on screen,
    // and as it comes back otherwise.
    void marksChanged();
    void prewarm(int stage);
    // Shows the demo bar while the demo folder is in use and the page is not setup's own.
    void refreshDemoBar();

    VelmorRail* rail() const { return m_rail; }
    VelmorDocBar* docBar() const { return m_docBar; }
    // The sheet's toast as drawn over a page without a bar of its own; empty while none shows.
    QString toastText() const;
    QWidget* keptPage(VelmorPage page) const;
    QWidget* transientPage() const { return m_transient; }
    const VelmorKeptPages& kept() const { return m_kept; }
    // The left edge of the card: 0 on Chat and Getting started, else the rail's column.
    int leading() const { return m_leading; }

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;

private:
    void appear();
    void followSeen();
    void shownChanged();
    void syncKept(double direction);
    void layoutCard();
    // The toast over plain pages: the document bar and a task page's bar draw it themselves.
    void refreshToast();
    // Each kept page at its place in the area, a page sliding in retargeted to it.
    void placePages();
    int pageWidth(VelmorPage page) const;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QWidget* buildPage(VelmorPage page, QWidget* parent);
    void dropFocus();
    void slideIn(QWidget* page, double direction);
    // The page in front until now: it fades out toward the other side, taking no click, and is
    // then hidden (or deleted, for a document's page).
    void slideOut(QWidget* page, double direction, bool thenDelete);

    Deps m_s;
    VelmorSheetModel& m_model;
    bool m_active = false;
    bool m_mounted = false;
    int m_leading = kRailColumn;
    VelmorKeptPages m_kept;
    std::optional<VelmorPage> m_lastPlain;
    VelmorRail* m_rail = nullptr;
    QWidget* m_card = nullptr;
    VelmorDemoBar* m_demoBar = nullptr;
    VelmorDocBar* m_docBar = nullptr;
    QLabel* m_toast = nullptr;
    QWidget* m_rule = nullptr;
    QWidget* m_area = nullptr;
    std::map<VelmorPage, QWidget*> m_pages;
    QPointer<QWidget> m_transient;
};

}  // namespace velmor
