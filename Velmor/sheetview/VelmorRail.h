#pragma once
// The sheet's column of page buttons in three groups, each row with its live mark. Clicking a row
// shows its page. Ledger, Chat and Getting started have no row.

#include <QAbstractButton>
#include <QWidget>
#include <map>
#include <optional>

#include "Velmor/sheet/VelmorPage.h"
#include "Velmor/sheetview/SheetMarks.h"

namespace velmor {

class VelmorSheetModel;

class VelmorRailRow : public QAbstractButton {
    Q_OBJECT
public:
    VelmorRailRow(VelmorPage page, QWidget* parent = nullptr);
    VelmorPage page() const { return m_page; }
    void setSelected(bool selected);
    bool selected() const { return m_selected; }
    // A count badge (count > 0), a dot of a colour, or nothing.
    void setMark(int count, std::optional<QColor> dot, std::optional<int> ringDays = std::nullopt);
    int markCount() const { return m_count; }
    std::optional<QColor> markDot() const { return m_dot; }
    QSize sizeHint() const override { return {150, 29}; }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    VelmorPage m_page;
    bool m_selected = false;
    bool m_hovering = false;
    int m_count = 0;
    std::optional<QColor> m_dot;
    std::optional<int> m_ringDays;
};

class VelmorRail : public QWidget {
    Q_OBJECT
public:
    VelmorRail(VelmorSheetModel& model, SheetMarks marks, QWidget* parent = nullptr);

    void setSelected(std::optional<VelmorPage> page);
    // Reads every mark again.
    void refreshMarks();
    VelmorRailRow* row(VelmorPage page) const;

private:
    VelmorSheetModel& m_model;
    SheetMarks m_marks;
    std::map<VelmorPage, VelmorRailRow*> m_rows;
};

}  // namespace velmor
