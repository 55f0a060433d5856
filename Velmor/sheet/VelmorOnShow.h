#pragma once
// A page's on-show work, run only when the page is really in front of the person. Pages of the
// sheet stay alive while hidden, so coming on screen alone does not say they are seen:
// - a view that belongs to a kept page runs the work when it first comes on screen only if its page
//   is the one shown, and again, once the sheet's motion has settled, each time its page is shown
//   anew; a step whose visit went stale meanwhile (the page left, or shown once more) does not run;
// - a view of no kept page (a document page, or one without the sheet's visits) runs it each time
//   it comes on screen.
// It is a child of the view it watches and goes with it. Main thread.

#include <QObject>
#include <functional>
#include <optional>

#include "Velmor/sheet/VelmorPage.h"

namespace velmor {

class VelmorAfterMotion;
class VelmorPageVisits;

class VelmorOnShow : public QObject {
    Q_OBJECT
public:
    struct Where {
        VelmorPageVisits* visits = nullptr;
        VelmorAfterMotion* afterMotion = nullptr;  // none: a new visit runs the work at once
        std::optional<VelmorPage> page{};          // the kept page the view belongs to
    };

    VelmorOnShow(QObject* view, Where where, std::function<void()> action);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    long long visit() const;
    void visitsChanged();

    Where m_where;
    std::function<void()> m_action;
    long long m_latest = 0;
    bool m_appeared = false;
};

}  // namespace velmor
