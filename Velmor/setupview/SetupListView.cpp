/*
 * Rebuilds a settings list from scratch: redraw() empties the column and calls the subclass's
 * draw(), which can add its rows through addRow().
 */
#include "Velmor/setupview/SetupListView.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

SetupListView::SetupListView(const char* name, QWidget* parent)
    : QWidget(parent), m_box(new QVBoxLayout(this)) {
    setObjectName(name);
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(12);
}

void SetupListView::redraw() {
    // Goes before draw(), since addRow() appends and new rows would otherwise land under the old
    // ones.
    retireLayoutItems(m_box);
    draw();
}

void SetupListView::addRow(int lineSpacing, const std::function<void(QWidget*, QVBoxLayout*)>& words,
                           const std::vector<Link>& links) {
    auto* row = new QWidget(this);
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(12);
    auto* text = new QWidget(row);
    auto* v = new QVBoxLayout(text);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(lineSpacing);
    words(text, v);
    // Stretch 1 gives the words the spare width, which pushes the links to the right edge.
    h->addWidget(text, 1);
    for (const Link& link : links) h->addWidget(new VelmorInkLink(link.title, link.act, row));
    m_box->addWidget(row);
}

}  // namespace velmor
