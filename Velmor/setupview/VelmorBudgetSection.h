#pragma once
// The settings page's spending caps for the current AI route: what was spent, the kinds of run a
// cap stops, the daily cap and the monthly cap. Every change is saved at once through the budget,
// which keeps the caps outside the user's folder so the AI can never raise its own limit.

#include <QWidget>
#include <functional>
#include <vector>

#include "Velmor/runner/VelmorBudget.h"
#include "Velmor/runner/VelmorRoute.h"

class QLabel;

namespace velmor {

class VelmorBudgetSection : public QWidget {
    Q_OBJECT
public:
    // `aiRoute` is the route the AI runs on now; unset, the budget's own route.
    VelmorBudgetSection(VelmorBudget& budget, std::function<VelmorRoute()> aiRoute,
                        QWidget* parent = nullptr);

    static bool keyRoute(VelmorRoute route);
    static int dayDefault(VelmorRoute route) { return keyRoute(route) ? 2 : 3; }
    // The section's lead line for the AI's route and the budget's route.
    static QString lead(VelmorRoute aiRoute, VelmorRoute budgetRoute);
    // "$1.20 today  ·  $0.00 this month", or none before the ledger answered.
    static QString spent(std::optional<double> today, std::optional<double> month);
    // One step of a stepper, kept inside its bounds.
    static double step(double value, double by, double low, double high);

    void refresh();

private:
    VelmorBudget& m_budget;
    std::function<VelmorRoute()> m_aiRoute;
    std::vector<std::function<void()>> m_refreshers;
};

}  // namespace velmor
