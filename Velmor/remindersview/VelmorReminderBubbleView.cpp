#include "Velmor/remindersview/VelmorReminderBubbleView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "Velmor/reminders/VelmorReminderMoment.h"
#include "Velmor/reminders/VelmorReminderPlan.h"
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

// Plain text only: the words are the user's (or the AI's) and never markup.
QLabel* line(const QString& words, double points, QFont::Weight weight, const QColor& colour) {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(words);
    label->setWordWrap(true);
    label->setFont(systemFont(points, weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colour);
    label->setPalette(p);
    return label;
}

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

    const std::string title =
        card.title ? text::toUtf8(text::trimmedWhiteSpace(text::fromUtf8(*card.title))) : std::string();
    const std::string main = title.empty() ? card.text : title;
    std::optional<std::string> second;
    if (!title.empty() && !VelmorReminderPlan::nearCopy(title, card.text)) second = card.text;

    if (card.label) {
        m_label = line(QString::fromStdString(*card.label), 11, QFont::Normal, VelmorInk::amber());
        stack->addWidget(m_label);
        stack->addSpacing(3);
    }
    m_main = line(QString::fromStdString(main), 15, QFont::Normal, VelmorInk::title());
    stack->addWidget(m_main);
    if (second) {
        stack->addSpacing(3);
        m_second = line(QString::fromUtf8("you wrote \u201C") + QString::fromStdString(*second) +
                            QString::fromUtf8("\u201D"),
                        11.5, QFont::Normal, quietInk());
        stack->addWidget(m_second);
    }
    stack->addSpacing(7);
    auto* words = new QHBoxLayout;
    words->setSpacing(8);
    words->setContentsMargins(-6, 0, 0, 0);
    m_done = word("Done", QFont::Medium, VelmorInk::text(), VelmorInk::title(), "Done with this reminder");
    auto* dot = new QLabel;
    dot->setFixedSize(6, 6);
    dot->setStyleSheet(QString("background: %1; border-radius: 3px;").arg(VelmorInk::green().name()));
    words->addWidget(dot);
    m_later = word("Later", QFont::Normal, quietInk(), VelmorInk::soft(), "Remind me again in ten minutes");
    words->addWidget(m_done);
    words->addWidget(m_later);
    words->addStretch(1);
    stack->addLayout(words);
    connect(m_done, &QPushButton::clicked, this, [moment] { moment->done(); });
    connect(m_later, &QPushButton::clicked, this, [moment] { moment->later(); });
}

}  // namespace velmor
