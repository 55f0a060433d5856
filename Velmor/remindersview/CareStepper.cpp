/*
 * Draws a number as words beside a minus and a plus button, and lets a callback decide whether a
 * press counts. A click works out the next number with moved(), offers it to the callback and, if
 * accepted, calls show() to store and redraw it. The same moved() decides which buttons are
 * enabled, so they agree with the click handler about the ends of the range.
 */
#include "Velmor/remindersview/CareStepper.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <algorithm>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"

namespace velmor {

// A value at or past the end it is pushed towards stays put; otherwise the step is clamped. With a
// range of 10 to 240 and step 5, 238 goes up to 240, 300 going up stays 300, and 300 going down
// gives 240.
int CareStepper::moved(int value, int low, int high, int step, bool up) {
    if (up ? value >= high : value <= low) return value;
    return std::clamp(up ? value + step : value - step, low, high);
}

CareStepper::CareStepper(int value, int low, int high, int step, std::function<QString(int)> text,
                         std::function<bool(int)> pressed, QWidget* parent)
    : QWidget(parent), m_value(value), m_low(low), m_high(high), m_step(step), m_words(std::move(text)) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    QFont font = systemFont(12.5, QFont::Medium);
    m_text = inkLabel(m_words(value), font, VelmorInk::title(), false, this);
    m_text->setObjectName("stepperText");
    m_text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_text->setMinimumWidth(56);
    row->addWidget(m_text);
    auto button = [this, &row](const QString& glyph, const char* name, bool up,
                               const std::function<bool(int)>& pressed) {
        auto* b = new QToolButton(this);
        b->setObjectName(name);
        b->setText(glyph);
        b->setAutoRaise(true);
        b->setEnabled(moved(m_value, m_low, m_high, m_step, up) != m_value);
        // Copies the callback, since the constructor's argument is gone by the first click.
        connect(b, &QToolButton::clicked, this, [this, up, pressed] {
            const int next = moved(m_value, m_low, m_high, m_step, up);
            // The settings read back later; until then the written value is the one to step from.
            if (next != m_value && pressed(next)) show(next);
        });
        row->addWidget(b);
        return b;
    };
    m_down = button(QString::fromUtf8("\u2212"), "stepDown", false, pressed);
    m_up = button("+", "stepUp", true, pressed);
}

void CareStepper::show(int value) {
    m_value = value;
    m_text->setText(m_words(value));
    m_down->setEnabled(moved(value, m_low, m_high, m_step, false) != value);
    m_up->setEnabled(moved(value, m_low, m_high, m_step, true) != value);
}

QString CareStepper::text() const {
    return m_text->text();
}

}  // namespace velmor
