#pragma once
// The grouped list of the Files page, drawn as one widget (thousands of rows cost no widgets):
// a state note, the data folder's groups with their rows, then the other repos, each opening on
// a click. A click on a row reports its reference; a repo header toggles the repo.

#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/files/VelmorFileIndex.h"

namespace velmor {

class VelmorFilesModel;

class VelmorFileList : public QWidget {
    Q_OBJECT
public:
    struct Item {
        enum class Kind { Note, Group, RepoSection, Repo, Row };
        Kind kind;
        std::string text;     // note, group or repo title
        int count = 0;        // shown rows of a group or repo
        std::string id{};     // group id (repos)
        bool open = false;    // repos
        VelmorFileRow row{};  // rows
        int y = 0;
        int height = 0;
    };

    explicit VelmorFileList(VelmorFilesModel& model, QWidget* parent = nullptr);

    void rebuild();
    const std::vector<Item>& items() const { return m_items; }
    QSize sizeHint() const override;
    // The tooltip of a row: its place, and its status when it has one.
    static QString tooltip(const VelmorFileRow& row);

signals:
    void rowClicked(const VelmorDocRef& ref);

protected:
    void paintEvent(QPaintEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    bool event(QEvent* e) override;

private:
    int itemAt(int y) const;

    VelmorFilesModel& m_model;
    std::vector<Item> m_items;
    int m_hover = -1;
    int m_height = 0;
};

}  // namespace velmor
