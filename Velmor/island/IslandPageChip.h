#pragma once
// One chip of the home view's row: a page's icon and title with a count badge; a click opens that page in
// the sheet.

#include "Velmor/ui/VelmorHoverButton.h"

namespace velmor {

class IslandPageChip : public VelmorHoverButton {
    Q_OBJECT
public:
    IslandPageChip(QString page, QString title, QString icon, QWidget* parent = nullptr);

    const QString& page() const { return m_page; }
    const QString& icon() const { return m_icon; }
    void setBadge(int badge);
    int badge() const { return m_badge; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_page;
    QString m_icon;
    int m_badge = 0;
};

}  // namespace velmor
