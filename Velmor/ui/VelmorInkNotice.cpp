/*
 * Assembles a notice in its constructor: the dot in a column of its own, the wrapping text, then
 * the optional button. Afterwards the widget only keeps the dot's colour and the button pointer
 * for its owner to read, and that pointer stays null when no button was made.
 */
#include "Velmor/ui/VelmorInkNotice.h"

#include <QHBoxLayout>
#include <QPainter>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSetupButton.h"

namespace velmor {
namespace {

// The fixed 7 by 7 size is also the 7 in the notice's baseline sum, so the two must change
// together.
class Dot : public QWidget {
public:
    Dot(const QColor& c, QWidget* parent) : QWidget(parent), m_color(c) { setFixedSize(7, 7); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(rect());
    }

private:
    QColor m_color;
};

}  // namespace

VelmorInkNotice::VelmorInkNotice(const QColor& dot, const QString& text, std::optional<QString> action,
                                 std::function<void()> run, QWidget* parent)
    : QWidget(parent), m_dot(dot) {
    setObjectName("inkNotice");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* label = inkLabel(text, systemFont(12.5), VelmorInk::text(), true, this);
    label->setObjectName("noticeText");
    auto* dotWidget = new Dot(dot, this);
    dotWidget->setObjectName("noticeDot");
    // The point one above the dot's bottom edge sits on the text's first baseline.
    const int baseline = QFontMetrics(label->font()).ascent() + label->contentsMargins().top();
    auto* dotColumn = new QVBoxLayout;
    // With an ascent of 12 and no label margin the gap is 12 + 1 - 7 = 6, so the dot spans 6 to
    // 13. The floor of 0 covers fonts too small for the dot to fit above the baseline.
    dotColumn->setContentsMargins(0, std::max(0, baseline + 1 - 7), 0, 0);
    dotColumn->addWidget(dotWidget);
    // Takes up the spare height when the text wraps, so the dot stays at the first line.
    dotColumn->addStretch(1);
    row->addLayout(dotColumn);
    row->addWidget(label, 1);
    if (action && run) {
        m_button = new VelmorSetupButton(*action, {}, false, true, std::move(run), this);
        row->addWidget(m_button, 0, Qt::AlignTop);
    }
}

}  // namespace velmor
