/*
 * Lays out one reminder card as a column of labels with two answer buttons beneath. The
 * constructor does all the work: it settles which text is the main line and whether a second one
 * follows, stacks the rows from top to bottom, and joins the buttons to the VelmorReminderMoment.
 * The card is read only while the view is made, but the click handlers keep the moment's pointer,
 * so the moment must outlive the view.
 */
#include "Velmor/remindersview/VelmorReminderBubbleView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmor/reminders/VelmorReminderMoment.h"
#include "Velmor/reminders/VelmorReminderPlan.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "shared/text/UnicodeText.h"

namespace velmor {
namespace {

// The speech bubble's quiet text colour.
const QColor& quietInk() {
    static const QColor c("#958F84");
    return c;
}

// The button has no parent yet and gets one when its layout is installed. `spoken` gives screen
// readers a full phrase in place of the short visible word.
QPushButton* word(const QString& title, QFont::Weight weight, const QColor& rest, const QColor& lit,
                  const QString& spoken) {
    auto* button = new QPushButton(title);
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(systemFont(13, weight));
    button->setAccessibleName(spoken);
    button->setStyleSheet(
        QString("QPushButton { color: %1; border: none; background: transparent; padding: 2px 6px; }"
                "QPushButton:hover, QPushButton:pressed { color: %2; }")
            .arg(rest.name(), lit.name()));
    return button;
}

}  // namespace

VelmorReminderBubbleView::VelmorReminderBubbleView(VelmorReminderMoment* moment,
                                                   const VelmorReminderCard& card, QWidget* parent)
    : QWidget(parent) {
    setAccessibleName("Reminder");
    auto* stack = new QVBoxLayout(this);
    stack->setSpacing(0);
    stack->setContentsMargins(16, 12, 18, 8);

    // A title of spaces alone trims to nothing and counts as none: with the title "   " and the
    // text "Drink water", the main line is "Drink water" and no second line follows.
    const std::string title =
        card.title ? text::toUtf8(text::trimmedWhiteSpace(text::fromUtf8(*card.title))) : std::string();
    const std::string main = title.empty() ? card.text : title;
    std::optional<std::string> second;
    if (!title.empty() && !VelmorReminderPlan::nearCopy(title, card.text)) second = card.text;

    if (card.label) {
        // Stays null on a card without a label, as m_second does without a second line, so callers
        // of label() and secondLine() must check for null.
        m_label = inkLabel(QString::fromStdString(*card.label), systemFont(11), VelmorInk::amber(),
                           InkLabel{.wrap = true, .yields = true});
        stack->addWidget(m_label);
        stack->addSpacing(3);
    }
    m_main = inkLabel(QString::fromStdString(main), systemFont(15), VelmorInk::title(),
                      InkLabel{.wrap = true, .yields = true});
    stack->addWidget(m_main);
    if (second) {
        stack->addSpacing(3);
        m_second = inkLabel(QString::fromUtf8("you wrote \u201C") + QString::fromStdString(*second) +
                                QString::fromUtf8("\u201D"),
                            systemFont(11.5), quietInk(), InkLabel{.wrap = true, .yields = true});
        stack->addWidget(m_second);
    }
    stack->addSpacing(7);
    auto* words = new QHBoxLayout;
    words->setSpacing(8);
    words->setContentsMargins(-6, 0, 0, 0);
    m_done = word("Done", QFont::Medium, VelmorInk::text(), VelmorInk::title(), "Done with this reminder");
    auto* dot = new QLabel;
    // A 6-pixel square with a corner radius of 3 is drawn as a full circle.
    dot->setFixedSize(6, 6);
    dot->setStyleSheet(QString("background: %1; border-radius: 3px;").arg(VelmorInk::green().name()));
    words->addWidget(dot);
    m_later = word("Later", QFont::Normal, quietInk(), VelmorInk::soft(), "Remind me again in ten minutes");
    words->addWidget(m_done);
    words->addWidget(m_later);
    words->addStretch(1);
    stack->addLayout(words);
    // With `this` as the context, both connections end when the view is destroyed.
    connect(m_done, &QPushButton::clicked, this, [moment] { moment->done(); });
    connect(m_later, &QPushButton::clicked, this, [moment] { moment->later(); });
}

}  // namespace velmor
