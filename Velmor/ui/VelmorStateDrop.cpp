/*
 * Shows a character with its state mark by stacking two child widgets, the drop below and a mark
 * layer above, both stretched over the whole widget at each resize. The drop comes from a factory
 * shared by the whole process, or is a still symbol when none is set. That choice is made once,
 * during construction, so setting the factory later leaves existing widgets as they are. The mark
 * layer keeps no state of its own but calls back into its owner, which draws with its current
 * opacity.
 */
#include "Velmor/ui/VelmorStateDrop.h"

#include <QPainter>
#include <functional>

#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorStateMark.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {
namespace {

// The static inside the function is built on first use, so setting the factory does not depend on
// the order in which files initialise their globals.
VelmorStateDrop::DropFactory& factory() {
    static VelmorStateDrop::DropFactory f;
    return f;
}

// The still stand-in for the animated character.
class StillDrop : public QWidget {
public:
    StillDrop(double size, QWidget* parent) : QWidget(parent), m_size(size) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QRectF box(0, 0, m_size, m_size);
        box.moveCenter(QRectF(rect()).center());
        VelmorSymbols::paint(p, "drop.fill", box, VelmorInk::title());
    }

private:
    double m_size;
};

// The state's mark, above the drop: drawn by the drop view itself it would lie under the character.
class MarkLayer : public QWidget {
public:
    MarkLayer(std::function<void(QPainter&)> paint, QWidget* parent)
        : QWidget(parent), m_paint(std::move(paint)) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        m_paint(p);
    }

private:
    std::function<void(QPainter&)> m_paint;
};

}  // namespace

void VelmorStateDrop::setDropFactory(DropFactory f) {
    factory() = std::move(f);
}

QWidget* VelmorStateDrop::makeDrop(const DropSpec& spec, QWidget* parent) {
    return factory() ? factory()(spec, parent) : new StillDrop(spec.size, parent);
}

VelmorStateDrop::VelmorStateDrop(VelmorAliveState state, double size, bool moving, double markOpacity,
                                 std::optional<VelmorMood> mood, QWidget* parent)
    : QWidget(parent), m_state(state), m_size(size), m_markOpacity(markOpacity), m_mood(mood) {
    setObjectName("stateDrop");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName("Velmor, " + VelmorAliveStates::label(state));
    // The parameter hides the method of the same name, hence this->. The method falls back to the
    // state's own mood when none was given, and reads members already set in the initialiser list.
    DropSpec spec{this->mood(), size, moving};
    m_drop = factory() ? factory()(spec, this) : new StillDrop(size, this);
    // A factory may return null, and then only the mark shows. The drop's own name is emptied
    // because this widget already speaks for both.
    if (m_drop) m_drop->setAccessibleName({});
    // Created after the drop, since a later sibling is stacked above an earlier one.
    m_mark = new MarkLayer([this](QPainter& p) { paintMark(p); }, this);
}

void VelmorStateDrop::setMarkOpacity(double opacity) {
    if (opacity == m_markOpacity) return;
    m_markOpacity = opacity;
    m_mark->update();
}

QSize VelmorStateDrop::sizeHint() const {
    // Leaves a margin around the drop's square: size 40 gives 44.8, rounded up to 45.
    return QSize(qCeil(1.12 * m_size), qCeil(1.12 * m_size));
}

void VelmorStateDrop::resizeEvent(QResizeEvent*) {
    if (m_drop) m_drop->setGeometry(rect());
    m_mark->setGeometry(rect());
}

void VelmorStateDrop::paintMark(QPainter& p) const {
    // The mark sits at the bottom trailing corner of the drop's square, nudged left and up.
    if (m_markOpacity <= 0) return;
    p.setOpacity(m_markOpacity);
    const double d = markDiameter();
    QRectF square(0, 0, m_size, m_size);
    square.moveCenter(QRectF(rect()).center());
    // With m_size 100 the mark is 34 across, and its box ends 4 left of the square's right edge
    // and 8 above its bottom.
    QRectF box(square.right() - d - 0.04 * m_size, square.bottom() - d - 0.08 * m_size, d, d);
    VelmorStateMark::paintMark(p, box, m_state, d);
}

}  // namespace velmor
