/*
 * Builds the card for one part of life: a head row with an icon and the capitalised domain, then
 * either a placeholder sentence or whichever of headline and body exist. The constructor does the
 * whole layout once and keeps nothing of the record, so changed words need a new card. The two
 * static helpers turn the domain text into icon name and label, and painting adds just a hairline
 * along the top.
 */
#include "Velmor/libraryview/VelmorLifeCard.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "Velmor/libraryview/LibraryText.h"
#include "Velmor/libraryview/VelmorMissingWords.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorSymbols.h"

namespace velmor {

// The match is exact, so "Home" gets the circle, although label() shows "Home" for both "home" and
// "Home".
QString VelmorLifeCard::symbol(const std::string& domain) {
    if (domain == "home") return "house";
    if (domain == "career") return "briefcase";
    if (domain == "people") return "person.2";
    return "circle";
}

std::string VelmorLifeCard::label(const std::string& domain) {
    QString s = QString::fromStdString(domain);
    if (s.isEmpty()) return {};
    // A character outside the basic Unicode plane takes two UTF-16 units, and cutting between them
    // would break it. For "home" the cut is 1, giving "H" + "ome".
    const int first = s.at(0).isHighSurrogate() && s.size() > 1 ? 2 : 1;
    return (s.left(first).toUpper() + s.mid(first)).toStdString();
}

VelmorLifeCard::VelmorLifeCard(const VelmorForYou::Life& life, QWidget* parent) : QWidget(parent) {
    setObjectName("lifeCard");
    setProperty("lifeKey", QString::fromStdString(life.key));
    setMinimumHeight(96);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(6);
    auto* head = new QHBoxLayout;
    head->setSpacing(6);
    auto* mark = new QLabel(this);
    mark->setObjectName("lifeSymbol");
    mark->setProperty("symbol", symbol(life.domain));
    mark->setPixmap(
        VelmorSymbols::pixmap(symbol(life.domain), 11, colorFromHex("#A39D92"), devicePixelRatioF()));
    head->addWidget(mark, 0, Qt::AlignVCenter);
    auto* name = inkLabel(QString::fromStdString(label(life.domain)), systemFont(11, QFont::DemiBold),
                          colorFromHex("#A39D92"), kLibraryLine, this);
    name->setObjectName("lifeLabel");
    head->addWidget(name, 0, Qt::AlignVCenter);
    head->addStretch(1);
    column->addLayout(head);
    // No record at all brings the placeholder. A record that holds neither headline nor body shows
    // the head row alone.
    if (!life.forYou) {
        column->addWidget(new VelmorMissingWords("Velmor has not written this for you yet.", this));
    } else {
        if (life.forYou->headline) {
            auto* h =
                inkLabel(QString::fromStdString(*life.forYou->headline), systemFont(13.5, QFont::DemiBold),
                         colorFromHex("#F4EFE6"), kLibraryLines, this);
            h->setObjectName("lifeHeadline");
            column->addWidget(h);
        }
        if (life.forYou->body) {
            auto* b = inkLabel(QString::fromStdString(*life.forYou->body), systemFont(12.5),
                               colorFromHex("#D6D0C5"), kLibraryLines, this);
            b->setObjectName("lifeBody");
            column->addWidget(b);
        }
    }
    // Takes up spare height, so the text stays at the top when the card is taller than its words.
    column->addStretch(1);
}

void VelmorLifeCard::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(QRect(0, 0, width(), 1), VelmorInk::rule());
}

}  // namespace velmor
