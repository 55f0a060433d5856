#pragma once
// Which sheet page is in front as a plain page, with a visit number that changes on every
// showing, so that pages kept alive while hidden run their on-show work only when really seen.
// At most one page holds a non-zero visit: the shown token plus one. Main thread.

#include <QObject>
#include <functional>
#include <map>
#include <optional>

#include "Velmor/sheet/VelmorPage.h"
#include "Velmor/sheet/VelmorSheetShowing.h"

namespace velmor {

class VelmorPageVisits : public QObject {
    Q_OBJECT
public:
    explicit VelmorPageVisits(VelmorSheetShowing& showing, QObject* parent = nullptr);

    const std::map<VelmorPage, long long>& visits() const { return m_visits; }
    // The page's visit number, 0 when hidden or never shown.
    long long visit(VelmorPage page) const;
    // No page: always seen. A page: the sheet is on screen and the page is in front.
    bool seen(std::optional<VelmorPage> page) const;
    void set(std::optional<VelmorPage> shown, long long token);
    void setSheetActive(bool active);

    // Closes the chat's text-selection layer when the sheet leaves the chat page or hides.
    std::function<void()> closeChatSelection;

signals:
    void visitsChanged();

private:
    VelmorSheetShowing& m_showing;
    std::map<VelmorPage, long long> m_visits;
};

}  // namespace velmor
