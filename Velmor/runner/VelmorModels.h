#pragma once
// Which model each kind of work uses, per route. The runner lists the routes it offers, the
// models and tasks of a route and their rough costs; this model keeps the last answer of every
// route (so the choice works at once after a launch), the person's own picks, and answers which
// model goes into a run's "--model". Main thread; changes are published by changed().

#include <QObject>
#include <QSettings>
#include <functional>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Velmor/runner/VelmorRoute.h"

namespace velmor {

class VelmorRunner;

class VelmorModels : public QObject {
    Q_OBJECT
public:
    struct Model {
        std::string model, name, level;
        bool operator==(const Model&) const = default;
    };
    struct Option {
        std::string model, name;
        std::optional<double> perRun, perMonth;
        std::string from = "estimate";
        bool operator==(const Option&) const = default;
    };
    struct Task {
        std::string id, name, what, recommended, why;
        std::vector<Option> options;
        bool operator==(const Task&) const = default;
    };
    struct Answer {
        bool offered = false;
        std::vector<Model> models;
        std::vector<Task> tasks;
        std::string costLine, coming;
        bool operator==(const Answer&) const = default;
    };
    // The user's folder as the models run needs it.
    struct Folder {
        std::optional<std::string> top;
        bool isDemo = false;
    };

    static constexpr const char* kDefaultComing =
        "More AI is coming. Velmor offers an AI only after it has been tested from start to finish, so what "
        "you see "
        "here works.";

    VelmorModels(QSettings& settings, VelmorRunner& runner, std::function<VelmorRoute()> currentRoute,
                 std::function<Folder()> folder, std::function<void(const std::string&)> log = {},
                 QObject* parent = nullptr);

    const std::set<VelmorRoute>& offered() const { return m_offered; }
    const std::string& coming() const { return m_coming; }
    const std::map<VelmorRoute, Answer>& answers() const { return m_answers; }
    const std::map<std::string, std::map<std::string, std::string>>& picks() const { return m_picks; }
    const std::optional<std::string>& problem() const { return m_problem; }

    void refresh();
    void takeOffered(const nlohmann::json& offered, std::optional<std::string> coming);
    void take(const nlohmann::json& reply, VelmorRoute route);
    static Answer answer(const nlohmann::json& reply);
    std::optional<std::string> defaultModel(const std::string& task, VelmorRoute route) const;
    std::optional<std::string> model(const std::string& task, VelmorRoute route) const;
    void pick(const std::string& model, const std::string& task, VelmorRoute route);
    static std::optional<std::string> task(const std::vector<std::string>& args);

signals:
    void changed();

private:
    QSettings& m_settings;
    VelmorRunner& m_runner;
    std::function<VelmorRoute()> m_currentRoute;
    std::function<Folder()> m_folder;
    std::function<void(const std::string&)> m_log;

    std::set<VelmorRoute> m_offered;
    std::string m_coming;
    std::map<VelmorRoute, Answer> m_answers;
    std::map<std::string, std::map<std::string, std::string>> m_picks;
    std::optional<std::string> m_problem;
};

}  // namespace velmor
