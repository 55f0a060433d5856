#pragma once
// The filled main button: dark title on cream, slightly see-through under the pointer; its
// tooltip is the help text, or the title.

#include <functional>

#include "Velmor/ui/VelmorHoverButton.h"

namespace velmor {

class VelmorMainButton : public VelmorHoverButton {
    Q_OBJECT
public:
    VelmorMainButton(const QString& title, const QString& help, std::function<void()> action,
                     QWidget* parent = nullptr);

    double fillOpacity() const { return hovered() ? 0.88 : 1.0; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
};

}  // namespace velmor
