#include "Velmor/setupview/VelmorOrdersView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Velmor/setupview/SetupBlocks.h"
#include "Velmor/ui/VelmorInk.h"
#include "Velmor/ui/VelmorInkNotice.h"

namespace velmor {

VelmorOrdersView::VelmorOrdersView(VelmorOrdersModel& model, QWidget* parent)
    : SetupListView("VelmorOrdersView", parent), m_model(model) {
    follow(m_model);
}

void VelmorOrdersView::draw() {
    QVBoxLayout* column = box();
    if (m_model.problem())
        column->addWidget(new VelmorInkNotice(VelmorInk::amber(), QString::fromStdString(*m_model.problem()),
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
            column->addWidget(bar);
        }
        return;
    }
    if (orders->empty())
        column->addWidget(
            setupblocks::note("None yet. When you tell Velmor a rule (“from now on…”), it asks here or in "
                              "the chat, and keeps it only when you click Keep.",
                              this));
    for (const auto& order : *orders) {
        std::vector<Link> links;
        auto link = [&](const QString& title, const std::string& action) {
            links.push_back({title, [this, order, action] { m_model.change(action, order); }});
        };
        if (order.recorded)
            link("Remove", "remove");
        else if (!order.left) {
            link("Use it", "use");
            link("Leave it out", "leave");
        }
        addRow(
            3,
            [&order](QWidget* text, QVBoxLayout* v) {
                v->addWidget(order.left ? setupblocks::note(QString::fromStdString(order.line), text)
                                        : setupblocks::para(QString::fromStdString(order.line), text));
                if (order.left)
                    v->addWidget(setupblocks::fine("left out", text));
                else if (!order.recorded)
                    v->addWidget(setupblocks::fine("Written by hand. Velmor has not used it. Use it?", text));
            },
            links);
    }
}

}  // namespace velmor
