#pragma once
// The character with a state mark at its foot, as one accessible element ("Velmor, Done"). The
// character view comes from the animated-character subsystem through setDropFactory; until it
// is wired a still drop stands in.

#include <functional>
#include <optional>

#include <QWidget>

#include "Velmor/character/VelmorTheme.h"
#include "Velmor/ui/VelmorAliveState.h"

class QPainter;

namespace velmor {

class VelmorStateDrop : public QWidget {
    Q_OBJECT
public:
    struct DropSpec {
        VelmorMood mood;
        double size;
        bool moving;
        int fps = 30;
        double overflow = 6;
        VelmorTheme theme = VelmorTheme::Dark;
    };
    // A drop from the factory without a state mark (a resting session); a still one until the
    // factory is set.
    static QWidget* makeDrop(const DropSpec& spec, QWidget* parent);
    using DropFactory = std::function<QWidget*(const DropSpec&, QWidget* parent)>;
    static void setDropFactory(DropFactory factory);

    VelmorStateDrop(VelmorAliveState state, double size, bool moving, double markOpacity,
                    std::optional<VelmorMood> mood = std::nullopt, QWidget* parent = nullptr);

    VelmorMood mood() const { return m_mood ? *m_mood : VelmorAliveStates::mood(m_state); }
    // The mark fades in and out with the words beside the drop.
    void setMarkOpacity(double opacity);
    double markOpacity() const { return m_markOpacity; }
    double markDiameter() const { return std::max(0.34 * m_size, 11.0); }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent*) override;

private:
    void paintMark(QPainter& p) const;

    VelmorAliveState m_state;
    double m_size;
    double m_markOpacity;
    std::optional<VelmorMood> m_mood;
    QWidget* m_drop = nullptr;
    QWidget* m_mark = nullptr;
};

}  // namespace velmor
