/*
 * Fetches the list of standing orders and sends the person's choice for one of them, named by its
 * token. Each list request takes a rising number, and a reply below the newest number applied is
 * dropped.
 */
#include "Velmor/setup/VelmorOrdersModel.h"

#include <QPointer>

namespace velmor {

VelmorOrdersModel::VelmorOrdersModel(DirectorVerbs verbs, QObject* parent)
    : QObject(parent), m_verbs(std::move(verbs)) {}

void VelmorOrdersModel::reload() {
    if (!m_verbs.ready || !m_verbs.ready() || !m_verbs.orders) return;
    const std::uint64_t number = ++m_asked;
    QPointer<VelmorOrdersModel> self(this);
    m_verbs.orders([self, number](VelmorVerbs::Reply<std::vector<VelmorVerbs::Order>> reply) {
        if (!self || number < self->m_applied) return;
        self->m_applied = number;
        self->m_orders = std::move(reply.value);
        self->m_problem = std::move(reply.why);
        emit self->stateChanged();
    });
}

void VelmorOrdersModel::change(const std::string& action, const VelmorVerbs::Order& order) {
    if (!m_verbs.changeOrder) return;
    QPointer<VelmorOrdersModel> self(this);
    m_verbs.changeOrder(action, order.token, [self](std::optional<std::string> why) {
        if (!self) return;
        self->m_problem = std::move(why);
        emit self->stateChanged();
        // Fetched again after a refusal too, so the list shown is what the runner reports and not
        // a guess made here.
        self->reload();
    });
}

}  // namespace velmor
