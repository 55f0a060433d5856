/*
 * Lays out one project as a card and makes the whole widget act as a button. The constructor
 * builds the title, age and words once from the record and the time it is given, so none of them
 * change until a new card is made. The mouse handlers follow a left press to its release, the key
 * handler offers the same action from the keyboard, and both end in one stored callback, which may
 * be empty. The hover flag only changes how the card is painted and what hovering() reports.
 */
#include "Velmor/libraryview/VelmorProjectCard.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "Velmor/libraryview/LibraryText.h"
#include "Velmor/libraryview/VelmorMissingWords.h"
#include "Velmor/libraryview/VelmorProjectsPage.h"
#include "Velmor/summary/VelmorWhen.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorChip.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSymbols.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

VelmorProjectCard::VelmorProjectCard(const VelmorForYou::Project& project,
                                     std::chrono::system_clock::time_point now, std::function<void()> click,
                                     QWidget* parent)
    : QWidget(parent), m_click(std::move(click)) {
    setObjectName("projectCard");
    setProperty("projectKey", QString::fromStdString(project.key));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Lets Tab reach the card, which keyPressEvent() needs, while a click does not move the focus
    // here.
    setFocusPolicy(Qt::TabFocus);
    setMinimumHeight(112);
    // The slug stands in only when the title is absent; a title that is present but empty is used
    // as it is.
    const std::string title = project.title.value_or(project.slug);
    setAccessibleName(QString::fromStdString(title));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(7);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    auto* name = inkLabel(QString::fromStdString(title), systemFont(13.5, QFont::DemiBold),
                          colorFromHex("#F4EFE6"), kLibraryCut, this);
    name->setObjectName("projectTitle");
    setPlainToolTip(name, name->text());
    head->addWidget(name, 1, Qt::AlignBaseline);
    head->addSpacing(4);
    if (const auto ago = VelmorWhen::ago(project.lastTouched, now)) {
        auto* age =
            inkLabel(QString::fromStdString(*ago), systemFont(11), VelmorInk::faint(), kLibraryLine, this);
        age->setObjectName("projectAge");
        // Keeps the age at its own width, so in a narrow row the title beside it gives way.
        age->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
        head->addWidget(age, 0, Qt::AlignBaseline);
    }
    column->addLayout(head);

    // Each part of the card is optional and leaves out its own row, so a card with no parts shows
    // just the head and not the placeholder.
    if (!project.card) {
        column->addWidget(new VelmorMissingWords(
            "Velmor has not written this card for you yet. Click to read the project page.", this));
    } else {
        const VelmorForYou::ProjectCard& card = *project.card;
        if (card.state) {
            auto* state = inkLabel(QString::fromStdString(*card.state), systemFont(12.5),
                                   colorFromHex("#D6D0C5"), kLibraryLines, this);
            state->setObjectName("projectState");
            column->addWidget(state);
        }
        if (card.next) {
            auto* row = new QHBoxLayout;
            row->setSpacing(5);
            auto* arrow = new QLabel(this);
            arrow->setPixmap(
                VelmorSymbols::pixmap("arrow.right", 10, colorFromHex("#A39D92"), devicePixelRatioF()));
            // The fixed box, aligned to the top, keeps the arrow beside the first line when the
            // words for the next step wrap.
            arrow->setFixedSize(10, 14);
            row->addWidget(arrow, 0, Qt::AlignTop);
            auto* next = inkLabel(QString::fromStdString(*card.next), systemFont(12), colorFromHex("#A8A297"),
                                  kLibraryLines, this);
            next->setObjectName("projectNext");
            row->addWidget(next, 1);
            column->addLayout(row);
        }
        if (card.whose) {
            auto* chip = new VelmorChip(QString::fromStdString(VelmorProjectsPage::whoseWords(*card.whose)),
                                        std::nullopt, this);
            chip->setObjectName("projectWhose");
            column->addWidget(chip, 0, Qt::AlignLeft);
        }
    }
    column->addStretch(1);
}

void VelmorProjectCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The tint goes first, so that the rule is drawn over it and stays visible.
    if (m_hovering) p.fillRect(rect(), VelmorInk::hover());
    p.fillRect(QRect(0, 0, width(), 1), VelmorInk::rule());
}

void VelmorProjectCard::enterEvent(QEnterEvent*) {
    m_hovering = true;
    update();
}

void VelmorProjectCard::leaveEvent(QEvent*) {
    m_hovering = false;
    // Leaving also drops a pending press, so coming back and releasing does not open anything.
    m_pressed = false;
    update();
}

void VelmorProjectCard::mousePressEvent(QMouseEvent* e) {
    // Pressing another button while the left one is down also cancels the click.
    m_pressed = e->button() == Qt::LeftButton;
}

void VelmorProjectCard::mouseReleaseEvent(QMouseEvent* e) {
    // Fires only if the left press began here and ends inside the card, so dragging off before
    // letting go cancels it. On a card 200 wide, x = 199 is inside and x = 200 is not.
    const bool fire = m_pressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint());
    m_pressed = false;
    // Called last, with the press already cleared: the callback may change what is shown, and
    // nothing touches the card after it.
    if (fire && m_click) m_click();
}

void VelmorProjectCard::keyPressEvent(QKeyEvent* e) {
    // A handled key stops here. Without a callback, even Space and Return go on to the base class,
    // which lets the parent have them.
    if ((e->key() == Qt::Key_Space || e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && m_click) {
        m_click();
        return;
    }
    QWidget::keyPressEvent(e);
}

}  // namespace velmor
