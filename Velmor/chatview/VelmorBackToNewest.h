#pragma once
// The button over the thread's bottom-trailing corner while the reader is further up: "Back to
// newest", or "Velmor is answering" while an answer runs, with a down arrow; a click brings the
// thread back to its newest line. Main thread.

#include <functional>

#include "Velmor/ui/VelmorHoverButton.h"

namespace velmor {

class VelmorBackToNewest : public VelmorHoverButton {
    Q_OBJECT
public:
    explicit VelmorBackToNewest(std::function<void()> action, QWidget* parent = nullptr);

    void setAnswering(bool answering);
    bool answering() const { return m_answering; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    bool m_answering = false;
};

}  // namespace velmor
