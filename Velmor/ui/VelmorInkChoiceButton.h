#pragma once
// One option of a segmented choice: cream when chosen, a faint highlight under the pointer.
// Hover changes ease out over 0.12 s, choice changes over 0.16 s.

#include <QVariantAnimation>
#include "Velmor/ui/VelmorHoverButton.h"

namespace velmor {

class VelmorInkChoiceButton : public VelmorHoverButton {
    Q_OBJECT
public:
    VelmorInkChoiceButton(const QString& title, bool chosen, QWidget* parent = nullptr);

    void setChosen(bool chosen);
    bool chosen() const { return m_chosen; }
    // The colours of the settled state.
    QColor textColor() const;
    QColor backgroundColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void hoverChanged() override;

private:
    void animate(QVariantAnimation& anim, double to, int ms);

    bool m_chosen;
    double m_hoverBlend = 0;
    double m_chosenBlend;
    QVariantAnimation m_hoverAnim;
    QVariantAnimation m_chosenAnim;
};

}  // namespace velmor
