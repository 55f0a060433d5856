#include "Velmor/setupview/VelmorOrdersView.h"

#include <QLabel>
#include <QVBoxLayout>

#include "Velmor/setupview/SetupBlocks.h"
#include "Velmor/ui/ColorFromHex.h"
#include "Velmor/ui/InkText.h"
#include "Velmor/ui/VelmorFonts.h"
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
    // No list and an empty list are different cases. Without a list a plain bar holds the place,
    // unless the notice above already explains why nothing is here; an empty list falls through to
    // the sentence for new users.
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
            inkLabel("None yet. When you tell Velmor a rule (“from now on…”), it asks here or in "
                     "the chat, and keeps it only when you click Keep.",
                     systemFont(12), VelmorInk::dim(), setupblocks::kSetupText, this));
    for (const auto& order : *orders) {
        std::vector<Link> links;
        // The handler copies the order, because the click comes long after this loop's reference
        // has ended.
        auto link = [&](const QString& title, const std::string& action) {
            links.push_back({title, [this, order, action] { m_model.change(action, order); }});
        };
        // A recorded order can only be removed, an undecided one gets both choices, and one left
        // out without being recorded gets no link.
        if (order.recorded)
            link("Remove", "remove");
        else if (!order.left) {
            link("Use it", "use");
            link("Leave it out", "leave");
        }
        // This filler holds the order by reference, so it must run before the loop moves on.
        addRow(
            3,
            [&order](QWidget* text, QVBoxLayout* v) {
                v->addWidget(order.left ? inkLabel(QString::fromStdString(order.line), systemFont(12),
                                                   VelmorInk::dim(), setupblocks::kSetupText, text)
                                        : inkLabel(QString::fromStdString(order.line), systemFont(13.5),
                                                   colorFromHex("#DDD7CC"), setupblocks::kSetupText, text));
                if (order.left)
                    v->addWidget(inkLabel("left out", systemFont(11), VelmorInk::faint(),
                                          setupblocks::kSetupText, text));
                else if (!order.recorded)
                    v->addWidget(inkLabel("Written by hand. Velmor has not used it. Use it?", systemFont(11),
                                          VelmorInk::faint(), setupblocks::kSetupText, text));
            },
            links);
    }
}

}  // namespace velmor
