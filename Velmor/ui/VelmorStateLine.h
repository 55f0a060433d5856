#pragma once
// A one-line state caption: symbol and label in the state's colour (or a given word in soft),
// then "· N steps" and "· extra" in faint.

#include <optional>

#include <QWidget>

#include "Velmor/ui/VelmorAliveState.h"

class QLabel;

namespace velmor {

class VelmorStateLine : public QWidget {
    Q_OBJECT
public:
    VelmorStateLine(VelmorAliveState state, int steps, std::optional<QString> extra, double size,
                    std::optional<QString> word = std::nullopt, QWidget* parent = nullptr);

    // The texts shown, in order (symbol names excluded), e.g. {"Done", "·", "2 steps"}.
    QStringList shownTexts() const;
    bool showsSymbol() const { return m_symbol != nullptr; }
    QLabel* wordLabel() const { return m_word; }

private:
    QWidget* m_symbol = nullptr;
    QLabel* m_word = nullptr;
};

}  // namespace velmor
