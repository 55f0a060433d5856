#pragma once
// One option of a question card: a mark (a ring or a box, filled amber when chosen), beside it
// the option's label and, under the label, its description, small and dim. The whole row is one
// button.

#include <QString>

#include "Velmor/ui/VelmorHoverButton.h"

class QLabel;

namespace velmor {

class IslandOptionRow : public VelmorHoverButton {
    Q_OBJECT
public:
    IslandOptionRow(const QString& label, const QString& description, bool multiSelect,
                    QWidget* parent = nullptr);

    void setChosen(bool chosen);
    bool chosen() const { return m_chosen; }
    // The mark's symbol name and colour as drawn now.
    QString markSymbol() const;
    QColor markColour() const;
    QLabel* descriptionLabel() const { return m_description; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_multi;
    bool m_chosen = false;
    QWidget* m_mark = nullptr;
    QLabel* m_label = nullptr;
    QLabel* m_description = nullptr;
};

}  // namespace velmor
