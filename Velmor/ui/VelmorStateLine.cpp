/*
 * Builds a row of labels in the constructor and offers no setter for the state, so showing another
 * one takes a new widget. A given word replaces the symbol as well as the state's label and
 * colour. The order in which the labels are created is also the order in which their texts are
 * reported.
 */
#include "Velmor/ui/VelmorStateLine.h"

#include <QHBoxLayout>
#include <QLabel>

#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {

VelmorStateLine::VelmorStateLine(VelmorAliveState state, int steps, std::optional<QString> extra, double size,
                                 std::optional<QString> word, QWidget* parent)
    : QWidget(parent) {
    setObjectName("stateLine");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    const QColor stateColor = VelmorAliveStates::color(state);
    if (!word) {
        auto* symbol = new QLabel(this);
        symbol->setObjectName("stateSymbol");
        // The symbol is 2 smaller than the text, so 13 gives 11; the floor of 1 keeps a tiny size
        // from asking for an empty pixmap. The screen's pixel ratio is read only here, so the
        // pixmap stays as drawn if it changes later.
        const int px = qMax(1, qRound(size - 2));
        symbol->setPixmap(
            VelmorSymbols::pixmap(VelmorAliveStates::lineSymbol(state), px, stateColor, devicePixelRatioF()));
        m_symbol = symbol;
        row->addWidget(symbol, 0, Qt::AlignVCenter);
    }
    m_word = inkLabel(word ? *word : VelmorAliveStates::label(state), systemFont(size, QFont::DemiBold),
                      word ? VelmorInk::soft() : stateColor, false, this);
    m_word->setObjectName("stateWord");
    row->addWidget(m_word, 0, Qt::AlignVCenter);
    // Adds the dot together with its text, so a part that is left out takes its separator with it.
    auto faintText = [&](const QString& text, const char* name) {
        auto* dot = inkLabel("·", systemFont(size), VelmorInk::faint(), false, this);
        row->addWidget(dot, 0, Qt::AlignVCenter);
        auto* label = inkLabel(text, systemFont(size), VelmorInk::faint(), false, this);
        label->setObjectName(name);
        row->addWidget(label, 0, Qt::AlignVCenter);
        return label;
    };
    // Zero and negative counts are left out.
    if (steps >= 1) faintText(QString::number(steps) + (steps == 1 ? " step" : " steps"), "stateSteps");
    if (extra) {
        auto* label = faintText(*extra, "stateExtra");
        label->setMinimumWidth(1);  // one line, cut when too long
        label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    // Takes up the spare width, which keeps the labels together at the leading end.
    row->addStretch(1);
}

QStringList VelmorStateLine::shownTexts() const {
    QStringList out;
    for (auto* label : findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
        // The symbol's label holds a pixmap and so has an empty text, which drops it here; the
        // dots are kept.
        if (!label->text().isEmpty()) out << label->text();
    }
    return out;
}

}  // namespace velmor
