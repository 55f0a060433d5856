#pragma once
// The quiet text button: soft at rest, title colour under the pointer, no background.

#include <functional>

#include "Velmor/ui/VelmorHoverButton.h"

namespace velmor {

class VelmorQuietButton : public VelmorHoverButton {
    Q_OBJECT
public:
    VelmorQuietButton(const QString& title, std::function<void()> action, QWidget* parent = nullptr);

    QColor textColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
};

}  // namespace velmor
