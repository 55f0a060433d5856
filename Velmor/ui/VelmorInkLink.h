#pragma once
// A quiet text link: soft at rest, title colour on a faint highlight under the pointer.

#include <functional>

#include "Velmor/ui/VelmorHoverButton.h"

namespace velmor {

class VelmorInkLink : public VelmorHoverButton {
    Q_OBJECT
public:
    VelmorInkLink(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

    QColor textColor() const;
    QColor backgroundColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
};

}  // namespace velmor
