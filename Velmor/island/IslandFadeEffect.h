#pragma once
// Draws a widget at an opacity and scaled about its centre: how the island's expanded views fade
// and step. It lives on a widget only while the widget is not drawn plainly.

#include <QGraphicsEffect>

namespace velmor {

class IslandFadeEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit IslandFadeEffect(QObject* parent = nullptr) : QGraphicsEffect(parent) {}

    void setLook(double opacity, double scale);
    double opacity() const { return m_opacity; }
    double scale() const { return m_scale; }

protected:
    void draw(QPainter* painter) override;

private:
    double m_opacity = 1;
    double m_scale = 1;
};

}  // namespace velmor
