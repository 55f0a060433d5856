#pragma once
// Spending limits per route: which kinds of run are capped, the day and month caps, the runner
// flags they become, and today's and this month's spend as the runner's ledger reports it.
// Stored per route in the preferences as plain entries under the route's name ("velmorBudget/day",
// "velmorBudget/on/jobs"…); written only by a person's change. A route's limits kept as one map
// by an earlier version become plain entries on start. Main thread.

#include <QObject>
#include <QSettings>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/runner/VelmorRoute.h"

namespace velmor {

class VelmorRunner;

class VelmorBudget : public QObject {
    Q_OBJECT
public:
    enum class Kind { Jobs, Buttons, Chat };
    static constexpr Kind kKinds[] = {Kind::Jobs, Kind::Buttons, Kind::Chat};

    struct Limits {
        std::map<Kind, bool> on;
        double day = 3.0;
        bool monthOn = false;
        double month = 30.0;
    };

    static std::string rawValue(Kind kind);
    // "job" -> jobs; "skill", "act" -> buttons; "ask", "file", "chat" -> chat; else none.
    static std::optional<Kind> kindOf(const std::string& verb);
    static std::string key(VelmorRoute route);
    static Limits defaults(VelmorRoute route);

    VelmorBudget(QSettings& settings, VelmorRunner& runner, std::function<VelmorRoute()> currentRoute,
                 QObject* parent = nullptr);

    std::vector<std::string> flags(const std::string& verb, VelmorRoute route) const;
    void routeChanged();
    void refresh();

    VelmorRoute route() const { return m_route; }
    bool on(Kind kind) const { return m_limits.on.at(kind); }
    double dayCap() const { return m_limits.day; }
    bool monthOn() const { return m_limits.monthOn; }
    double monthCap() const { return m_limits.month; }
    std::optional<double> today() const { return m_today; }
    std::optional<double> month() const { return m_month; }
    bool listPrice() const { return m_listPrice; }

    void setOn(Kind kind, bool on);
    void setDayCap(double cap);
    void setMonthOn(bool on);
    void setMonthCap(double cap);

    Limits stored(VelmorRoute route) const;

signals:
    void changed();

private:
    static std::vector<QString> entries();
    void migrate(VelmorRoute route);
    void load();
    void save();

    QSettings& m_settings;
    VelmorRunner& m_runner;
    std::function<VelmorRoute()> m_currentRoute;
    VelmorRoute m_route = VelmorRoute::ClaudeLogin;
    Limits m_limits;
    std::optional<double> m_today;
    std::optional<double> m_month;
    bool m_listPrice = false;
    bool m_loading = false;
};

}  // namespace velmor
