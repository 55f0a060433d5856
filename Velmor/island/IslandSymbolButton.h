#pragma once
// A plain header button drawn as one symbol of the bundled set: the lock and the close button.
// The colour follows the pointer: `idle`, `hovered`, or `held` while the button is held on.

#include <QColor>
#include <QString>

#include "Velmor/ui/VelmorHoverButton.h"

namespace velmor {

class IslandSymbolButton : public VelmorHoverButton {
    Q_OBJECT
public:
    IslandSymbolButton(QString symbol, double pointSize, QWidget* parent = nullptr);

    void setSymbol(const QString& symbol);
    // `held`: the colour that wins over hovering (the pinned lock's amber); invalid for none.
    void setColours(QColor idle, QColor hovered, QColor held = {});
    const QString& symbol() const { return m_symbol; }
    QColor shownColour() const;
    QSize sizeHint() const override { return {20, 22}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    double m_pointSize;
    QColor m_idle;
    QColor m_hovered;
    QColor m_held;
};

}  // namespace velmor
