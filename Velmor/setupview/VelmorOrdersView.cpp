#include "Velmor/setupview/VelmorOrdersView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "Velmor/setupview/SetupBlocks.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkLink.h"
#include "Velmor/ui/VelmorInkNotice.h"
#include "Velmor/ui/VelmorRetire.h"

namespace velmor {

VelmorOrdersView::VelmorOrdersView(VelmorOrdersModel& model, QWidget* parent)
    : QWidget(parent), m_model(model), m_box(new QVBoxLayout(this)) {
    setObjectName("VelmorOrdersView");
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(12);
    connect(&m_model, &VelmorOrdersModel::stateChanged, this, &VelmorOrdersView::redraw,
            Qt::QueuedConnection);
    redraw();
}

void VelmorOrdersView::redraw() {
    retireLayoutItems(m_box);
    if (m_model.problem())
        m_box->addWidget(new VelmorInkNotice(VelmorInk::amber(), QString::fromStdString(*m_model.problem()),
                                             std::nullopt, {}, this));
    const auto& orders = m_model.orders();
    if (!orders) {
        if (!m_model.problem()) {
            auto* bar = new QWidget(this);
            bar->setFixedHeight(12);
            bar->setMaximumWidth(320);
            bar->setAutoFillBackground(true);
            QPalette p = bar->palette();
            p.setColor(QPalette::Window, VelmorInk::fill());
            bar->setPalette(p);
            m_box->addWidget(bar);
        }
        return;
    }
    if (orders->empty())
        m_box->addWidget(
            setupblocks::note("None yet. When you tell Velmor a rule (“from now on…”), it asks here or in "
                              "the chat, and keeps it only when you click Keep.",
                              this));
    for (const auto& order : *orders) {
        auto* row = new QWidget(this);
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        auto* text = new QWidget(row);
        auto* v = new QVBoxLayout(text);
        v->setContentsMargins(0, 0, 0, 0);
        v->setSpacing(3);
        auto* line = order.left ? setupblocks::note(QString::fromStdString(order.line), text)
                                : setupblocks::para(QString::fromStdString(order.line), text);
        v->addWidget(line);
        if (order.left)
            v->addWidget(setupblocks::fine("left out", text));
        else if (!order.recorded)
            v->addWidget(setupblocks::fine("Written by hand. Velmor has not used it. Use it?", text));
        h->addWidget(text, 1);
        auto link = [this, order, row, h](const QString& title, const std::string& action) {
            h->addWidget(new VelmorInkLink(
                title, [this, order, action] { m_model.change(action, order); }, row));
        };
        if (order.recorded)
            link("Remove", "remove");
        else if (!order.left) {
            link("Use it", "use");
            link("Leave it out", "leave");
        }
        m_box->addWidget(row);
    }
}

}  // namespace velmor
