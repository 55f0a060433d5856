#include "Velmor/remindersview/CareStepper.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <algorithm>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

int CareStepper::moved(int value, int low, int high, int step, bool up) {
    if (up ? value >= high : value <= low) return value;
    return std::clamp(up ? value + step : value - step, low, high);
}

CareStepper::CareStepper(int value, int low, int high, int step, std::function<QString(int)> text,
                         std::function<void(int)> pressed, QWidget* parent)
    : QWidget(parent), m_value(value), m_low(low), m_high(high), m_step(step) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    QFont font = systemFont(12.5, QFont::Medium);
    m_text = inkLabel(text(value), font, VelmorInk::title(), false, this);
    m_text->setObjectName("stepperText");
    m_text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_text->setMinimumWidth(56);
    row->addWidget(m_text);
    auto button = [this, &row](const QString& glyph, const char* name, bool up,
                               const std::function<void(int)>& pressed) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(glyph);
        b->setAutoRaise(true);
        b->setEnabled(moved(m_value, m_low, m_high, m_step, up) != m_value);
        connect(b, &QToolButton::clicked, this, [this, up, pressed] {
            const int next = moved(m_value, m_low, m_high, m_step, up);
            if (next != m_value) pressed(next);
        });
        row->addWidget(b);
        return b;
    };
    m_down = button(QString::fromUtf8("\u2212"), "stepDown", false, pressed);
    m_up = button("+", "stepUp", true, pressed);
}

QString CareStepper::text() const {
    return m_text->text();
}

}  // namespace velmor
