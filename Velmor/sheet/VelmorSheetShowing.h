#pragma once
// Whether the page sheet is on screen at all: true exactly while the island is expanded on its
// page view. Written only through VelmorPageVisits::setSheetActive. Main thread.

#include <QObject>

namespace velmor {

class VelmorSheetShowing : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool on() const { return m_on; }
    void setOn(bool on) {
        if (on != m_on) {
            m_on = on;
            emit changed(on);
        }
    }

signals:
    void changed(bool on);

private:
    bool m_on = false;
};

}  // namespace velmor
