#pragma once
// The chosen AI route and what is known about each route: its last check, the last four
// characters of its kept key, an install or sign-in under way with its last output lines, the
// install command per program, the last problem sentence and the notice shown when a
// switched-off route was replaced at start. Main thread; every change is published by changed().

#include <QObject>
#include <QSettings>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/runner/VelmorRoute.h"

namespace velmor {

class VelmorKeyStore;
class VelmorRunner;

class VelmorAI : public QObject {
    Q_OBJECT
public:
    struct Check {
        std::string state;
        std::string line;
        bool operator==(const Check&) const = default;
    };

    VelmorAI(QSettings& settings, VelmorRunner& runner, VelmorKeyStore& keys,
             std::function<void(const std::string&)> log = {}, QObject* parent = nullptr);

    // Told on every accepted route change, in this order.
    void setRouteListeners(std::function<void()> budgetRouteChanged, std::function<void()> modelsRefresh) {
        m_budgetRouteChanged = std::move(budgetRouteChanged);
        m_modelsRefresh = std::move(modelsRefresh);
    }

    VelmorRoute route() const { return m_route; }
    void setRoute(VelmorRoute route);
    const std::map<VelmorRoute, Check>& checks() const { return m_checks; }
    const std::map<std::string, std::string>& lastFour() const { return m_lastFour; }
    const std::optional<std::string>& busy() const { return m_busy; }
    const std::vector<std::string>& output() const { return m_output; }
    const std::map<std::string, std::string>& installLine() const { return m_installLine; }
    const std::optional<std::string>& problem() const { return m_problem; }
    const std::optional<std::string>& fellBack() const { return m_fellBack; }
    void setProblem(std::optional<std::string> problem);

    void check(VelmorRoute route);
    void checkAll();
    bool hasKey(VelmorRoute route) const;
    void saveKey(const std::string& pasted, VelmorRoute route);
    // The Your AI page's Remove: the keyring item, the lastFour entry, then a fresh check.
    void removeKey(VelmorRoute route);
    void keepFour();
    void planInstall(const std::string& program);
    void install(const std::string& program);
    void login(VelmorRoute route);
    static std::string plain(const std::string& text);

signals:
    void changed();

private:
    void take(const std::string& line);
    // Checks every route without touching the problem line.
    void checkRoutes();
    void setCheck(VelmorRoute route, Check check);
    std::string failure(const struct VelmorRunnerEnding& ending, const char* lastResort) const;

    QSettings& m_settings;
    VelmorRunner& m_runner;
    VelmorKeyStore& m_keys;
    std::function<void(const std::string&)> m_log;
    std::function<void()> m_budgetRouteChanged;
    std::function<void()> m_modelsRefresh;

    VelmorRoute m_route = VelmorRoute::ClaudeLogin;
    std::map<VelmorRoute, Check> m_checks;
    std::map<std::string, std::string> m_lastFour;
    std::optional<std::string> m_busy;
    std::vector<std::string> m_output;
    std::map<std::string, std::string> m_installLine;
    std::optional<std::string> m_problem;
    std::optional<std::string> m_fellBack;
};

}  // namespace velmor
