#pragma once
// A settings section drawn again whole whenever its model changes: a column of rows, each with its
// words stacked on the left and its links on the right. The standing orders and the skills.

#include <QString>
#include <QWidget>
#include <functional>
#include <vector>

class QVBoxLayout;

namespace velmor {

class SetupListView : public QWidget {
public:
    struct Link {
        QString title;
        std::function<void()> act;
    };

protected:
    SetupListView(const char* name, QWidget* parent);

    // Draws now and again after each change of `model`, once the change is over (queued).
    template <class Model>
    void follow(Model& model) {
        connect(&model, &Model::stateChanged, this, &SetupListView::redraw, Qt::QueuedConnection);
        redraw();
    }
    // Fills the emptied column.
    virtual void draw() = 0;

    QVBoxLayout* box() const { return m_box; }
    // Adds a row: `words` puts its lines into the given column (`lineSpacing` apart), the links follow.
    void addRow(int lineSpacing, const std::function<void(QWidget* text, QVBoxLayout* lines)>& words,
                const std::vector<Link>& links);

private:
    void redraw();
    QVBoxLayout* m_box;
};

}  // namespace velmor
