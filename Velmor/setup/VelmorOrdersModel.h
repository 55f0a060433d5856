#pragma once
// Standing orders as the runner lists them, and the person's choice for each (use, leave out,
// remove). Lists are numbered and an older reply never replaces a newer one. Main thread.

#include <QObject>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/setup/DirectorVerbs.h"

namespace velmor {

class VelmorOrdersModel : public QObject {
    Q_OBJECT
public:
    explicit VelmorOrdersModel(DirectorVerbs verbs, QObject* parent = nullptr);

    const std::optional<std::vector<VelmorVerbs::Order>>& orders() const { return m_orders; }
    const std::optional<std::string>& problem() const { return m_problem; }

    void reload();
    void change(const std::string& action, const VelmorVerbs::Order& order);

signals:
    void stateChanged();

private:
    DirectorVerbs m_verbs;
    std::optional<std::vector<VelmorVerbs::Order>> m_orders;
    std::optional<std::string> m_problem;
    std::uint64_t m_asked = 0;
    std::uint64_t m_applied = 0;
};

}  // namespace velmor
