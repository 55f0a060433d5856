#pragma once
// One month of the ledger: a header line that opens and closes it (label, title, line count,
// chevron) and, open, the month's lines by group with an "Open the month" button.

#include <QWidget>
#include <functional>
#include <string>

#include "Velmor/summary/VelmorForYou.h"

namespace velmor {

class VelmorLedgerMonthCard : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> toggle;
        std::function<void()> openMonth;  // empty when the month has no file
        std::function<void(const std::string& link)> follow;
    };

    VelmorLedgerMonthCard(const VelmorForYou::LedgerMonth& month, bool open, Actions actions,
                          QWidget* parent = nullptr);

    bool isOpen() const { return m_open; }
    bool hovering() const { return m_hovering; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool m_open;
    bool m_hovering = false;
};

}  // namespace velmor
