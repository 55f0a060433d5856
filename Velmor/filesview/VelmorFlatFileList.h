#pragma once
// The rows of the flat Files list, drawn as one widget: title, summary, facts line with its
// status chip and partner button, and the date column. A press anywhere on it closes an open
// drop-down.

#include <QRect>
#include <QWidget>
#include <functional>
#include <vector>

#include "Velmor/summary/VelmorForYou.h"

namespace velmor {

class VelmorFlatFileList : public QWidget {
    Q_OBJECT
public:
    struct Row {
        VelmorForYou::File file;
        int y = 0;
        int height = 0;
        QRect pair;  // the partner button, empty without a pair
    };

    explicit VelmorFlatFileList(QWidget* parent = nullptr);

    void setFiles(std::vector<VelmorForYou::File> shown);
    const std::vector<Row>& rows() const { return m_rows; }
    bool showsEmptyLine() const { return m_rows.empty(); }
    QSize sizeHint() const override;

    // "its brief" for a report, "its report" for any other type; empty without a pair.
    static QString pairLabel(const VelmorForYou::File& file);
    static QString title(const VelmorForYou::File& file);
    static QString tooltip(const VelmorForYou::File& file);

signals:
    void pressed();
    void open(const VelmorForYou::File& file);
    void openPair(const VelmorForYou::File& file);

protected:
    void resizeEvent(QResizeEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    bool event(QEvent* e) override;

private:
    void layoutRows();
    int rowAt(int y) const;

    std::vector<Row> m_rows;
    int m_hover = -1;
    int m_height = 0;
};

}  // namespace velmor
