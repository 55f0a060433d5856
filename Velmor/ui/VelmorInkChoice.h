#pragma once
// A segmented choice: one button per option, in order, on a faint strip. It never changes the
// selection itself: the owner does that in `pick` and calls setSelected.

#include <functional>
#include <utility>
#include <vector>

#include <QVariant>
#include <QWidget>

namespace velmor {

class VelmorInkChoiceButton;

class VelmorInkChoice : public QWidget {
    Q_OBJECT
public:
    using Option = std::pair<QString, QVariant>;

    VelmorInkChoice(std::vector<Option> options, QVariant selected, std::function<void(const QVariant&)> pick,
                    QWidget* parent = nullptr);

    void setSelected(const QVariant& selected);
    const std::vector<VelmorInkChoiceButton*>& buttons() const { return m_buttons; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::vector<Option> m_options;
    std::vector<VelmorInkChoiceButton*> m_buttons;
    std::function<void(const QVariant&)> m_pick;
};

}  // namespace velmor
