/*
 * Builds a row of buttons and passes the value of a clicked one to the owner's callback. The
 * highlight moves only when the owner answers with setSelected, which compares each option's value
 * with the given one. m_options and m_buttons are matched by index, so they must keep the same
 * length and order.
 */
#include "Velmor/ui/VelmorInkChoice.h"

#include <QHBoxLayout>
#include <QPainter>

#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkChoiceButton.h"

namespace velmor {

VelmorInkChoice::VelmorInkChoice(std::vector<Option> options, QVariant selected,
                                 std::function<void(const QVariant&)> pick, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_pick(std::move(pick)) {
    setObjectName("inkChoice");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    for (std::size_t i = 0; i < m_options.size(); ++i) {
        // Identity is the position: two options with one label are still two buttons.
        auto* button = new VelmorInkChoiceButton(m_options[i].first, m_options[i].second == selected, this);
        button->setObjectName(QString("choiceButton%1").arg(i));
        // Captures the index and looks the value up at click time; an empty callback makes the
        // click do nothing.
        connect(button, &QAbstractButton::clicked, this, [this, i] {
            if (m_pick) m_pick(m_options[i].second);
        });
        row->addWidget(button, 0, Qt::AlignVCenter);
        m_buttons.push_back(button);
    }
}

// A value that matches no option clears the highlight, and one that two options share lights both.
void VelmorInkChoice::setSelected(const QVariant& selected) {
    for (std::size_t i = 0; i < m_buttons.size(); ++i)
        m_buttons[i]->setChosen(m_options[i].second == selected);
}

void VelmorInkChoice::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), VelmorInk::fill());
}

}  // namespace velmor
