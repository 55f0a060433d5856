/*
 * Builds a row of flat buttons dressed as links from a list given at construction. A click passes
 * the link's path and the home, both as given, to the opener. The object name set on each button
 * is also how the shown labels are found again, so the two must stay the same.
 */
#include "Velmor/ui/VelmorWordLinks.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "Velmor/ui/VelmorFonts.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorToolTip.h"

namespace velmor {

VelmorWordLinks::VelmorWordLinks(std::vector<Link> links, std::string home, Opener open, QWidget* parent)
    : QWidget(parent), m_links(std::move(links)) {
    setObjectName("wordLinks");
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (m_links.empty()) return;  // draws nothing
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const auto& link : m_links) {
        // Only the whole label counts: "Log" is skipped, "Logs" stays.
        if (link.label.toLower() == "log") continue;
        auto* button = new QPushButton(link.label, this);
        button->setObjectName("wordLink");
        button->setFlat(true);
        QFont font = systemFont(11);
        font.setUnderline(true);
        button->setFont(font);
        setPlainToolTip(button, link.path);
        button->setCursor(Qt::PointingHandCursor);
        QPalette pal = button->palette();
        pal.setColor(QPalette::ButtonText, VelmorInk::soft());
        button->setPalette(pal);
        button->setStyleSheet("QPushButton { border: none; padding: 0; background: transparent; }");
        const QString path = link.path;
        // The opener and the home are constructor parameters, gone by the time of a click, so the
        // handler holds copies.
        connect(button, &QPushButton::clicked, this, [open, path, home] {
            if (open) open(path, home);
        });
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
}

QStringList VelmorWordLinks::shownLabels() const {
    QStringList out;
    // Buttons come back in creation order, which is the order of the links.
    for (auto* b : findChildren<QPushButton*>("wordLink")) out << b->text();
    return out;
}

}  // namespace velmor
