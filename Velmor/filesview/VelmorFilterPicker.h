#pragma once
// A compact multi-choice drop-down: closed, a small button naming the choice; open, a panel
// below it with a search field, tick rows, "All" and "Done". Which drop-down is open lives with
// the owner (one optional title shared by several pickers), so at most one is open at a time.
// The panel is a child of `host` so that it covers what lies below the button.

#include <QPointer>
#include <QWidget>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLineEdit;
class QScrollArea;
class QPushButton;
class QVBoxLayout;

namespace velmor {

class VelmorFilterPicker : public QWidget {
    Q_OBJECT
public:
    struct Bindings {
        std::function<std::set<std::string>()> selection;
        std::function<void(const std::set<std::string>&)> setSelection;
        std::function<std::optional<std::string>()> open;
        std::function<void(const std::optional<std::string>&)> setOpen;
    };

    VelmorFilterPicker(std::string title, Bindings bindings, QWidget* host, QWidget* parent = nullptr);
    ~VelmorFilterPicker() override;

    // The values in display order; then the button and the panel follow the bindings again.
    void setValues(std::vector<std::string> values);
    void sync();

    bool isOpen() const;
    QString buttonText() const;
    QWidget* panel() const { return m_panel; }
    QLineEdit* searchField() const { return m_search; }
    QPushButton* allButton() const { return m_all; }
    QPushButton* doneButton() const { return m_done; }
    // The values listed under the current search, and the list area's height.
    const std::vector<std::string>& listedNow() const { return m_listed; }
    int listHeight() const;
    QString emptyLine() const;
    // Ticks or unticks a value, as a click on its row does.
    void toggle(const std::string& value);

    // Values holding the trimmed, lower-cased search text, in their order.
    static std::vector<std::string> listed(const std::vector<std::string>& values, const std::string& search);
    // "Title: all", "Title: a, b", "Title: a, b +3"; chosen values absent from `order` come last.
    static std::string label(const std::string& title, const std::set<std::string>& selection,
                             const std::vector<std::string>& order);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void rebuildRows();
    void placePanel();

    std::string m_title;
    Bindings m_b;
    QWidget* m_host = nullptr;
    std::vector<std::string> m_values;
    std::vector<std::string> m_listed;
    QPointer<QWidget> m_panel;
    QLineEdit* m_search = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_rows = nullptr;
    QVBoxLayout* m_rowsLayout = nullptr;
    QPushButton* m_all = nullptr;
    QPushButton* m_done = nullptr;
    bool m_wasOpen = false;
};

}  // namespace velmor
