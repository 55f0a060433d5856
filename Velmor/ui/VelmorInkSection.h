#pragma once
// A titled section of a settings page: a divider (unless first), the title, an optional subtitle
// and the rows, 18 points apart. Rows are added with addRow.

#include <QWidget>

class QVBoxLayout;

namespace velmor {

class VelmorInkSection : public QWidget {
    Q_OBJECT
public:
    VelmorInkSection(const QString& title, const QString& subtitle, bool first, QWidget* parent = nullptr);

    void addRow(QWidget* row);
    QWidget* divider() const { return m_divider; }

private:
    QWidget* m_divider = nullptr;
    QVBoxLayout* m_content;
};

}  // namespace velmor
