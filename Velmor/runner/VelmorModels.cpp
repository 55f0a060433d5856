/*
 * Keeps the last model list the runner gave for each route and works out from it which model a run
 * should use. The constructor restores saved answers, picks and offered routes from the settings,
 * so lookups work before any run has finished. `refresh` then starts two runs whose replies arrive
 * later and pass through `takeOffered` and `take`, which update the members, save them and emit
 * `changed`. For a lookup, `task` turns a run's arguments into a task id, and `model` gives the
 * person's pick for that task or falls back to `defaultModel`.
 */
#include "Velmor/runner/VelmorModels.h"

#include <QPointer>
#include <QStringList>
#include <QVariantMap>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "Velmor/core/AppLog.h"
#include "Velmor/core/SettingsKeys.h"
#include "Velmor/runner/VelmorRunner.h"

namespace velmor {

namespace {

// A missing key and a value of another type both give nothing, so callers can chain `value_or`
// without a type check that would otherwise throw.
std::optional<std::string> modelTextOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

std::optional<double> numberOf(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_number()) return std::nullopt;
    return it->get<double>();
}

// A list of objects; any element that is no object makes the whole list count as missing.
const nlohmann::json* objectList(const nlohmann::json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || !it->is_array()) return nullptr;
    for (const auto& e : *it) {
        if (!e.is_object()) return nullptr;
    }
    // The pointer leads into `object`, so it is valid only while the caller's JSON lives
    // unchanged.
    return &*it;
}

// Verb and name are joined because the same name can count differently per verb: "job:sessions" is
// listed, "skill:sessions" is not.
const std::set<std::string>& summaryNames() {
    static const std::set<std::string> names = {"job:morning",        "job:end-of-day", "job:weekly-review",
                                                "job:sessions",       "skill:morning",  "skill:end-of-day",
                                                "skill:weekly-review"};
    return names;
}

}  // namespace

VelmorModels::VelmorModels(QSettings& settings, VelmorRunner& runner,
                           std::function<VelmorRoute()> currentRoute, std::function<Folder()> folder,
                           std::function<void(const std::string&)> log, QObject* parent)
    : QObject(parent),
      m_settings(settings),
      m_runner(runner),
      m_currentRoute(std::move(currentRoute)),
      m_folder(std::move(folder)),
      m_log(std::move(log)) {
    if (!m_log) m_log = [](const std::string& text) { appendAppLog(text); };
    // A value never saved means a first launch, which starts with the one route "claude-login"; a
    // saved list replaces that default.
    const QVariant offered = m_settings.value(defaults::kOfferedRoutes);
    const QStringList list = offered.isValid() ? offered.toStringList() : QStringList{"claude-login"};
    for (const QString& raw : list) {
        auto route = routeFromRaw(raw.toStdString());
        // Raw names that `routeFromRaw` does not know are dropped, and codex routes are filtered
        // here again because `takeOffered` saves them in the list.
        if (route && routeProgram(*route) != "codex") m_offered.insert(*route);
    }
    const QVariant coming = m_settings.value(defaults::kAIComing);
    m_coming = coming.typeId() == QMetaType::QString ? coming.toString().toStdString() : kDefaultComing;
    const QVariantMap stored = m_settings.value(defaults::kModels).toMap();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        auto route = routeFromRaw(it.key().toStdString());
        if (!route) continue;
        // With exceptions turned off, broken text parses to a discarded value, which is no object,
        // so a damaged entry is skipped and the other routes still load.
        auto object = nlohmann::json::parse(it->toByteArray().toStdString(), nullptr, false);
        if (object.is_object()) m_answers[*route] = answer(object);
    }
    const QVariantMap picks = m_settings.value(defaults::kModelPicks).toMap();
    for (auto it = picks.begin(); it != picks.end(); ++it) {
        if (it->typeId() != QMetaType::QVariantMap) continue;
        // Picks stay keyed by the raw route name without a `routeFromRaw` check, so those of an
        // unknown route survive and are written back by the next `pick`.
        auto& tasks = m_picks[it.key().toStdString()];
        const QVariantMap inner = it->toMap();
        for (auto t = inner.begin(); t != inner.end(); ++t)
            tasks[t.key().toStdString()] = t->toString().toStdString();
    }
}

// Tolerant by design of its fallbacks: an entry without its id is skipped, a missing name shows
// the id, and missing costs stay empty rather than becoming zero. Used for fresh replies and saved
// ones alike, so both are read by the same rules.
VelmorModels::Answer VelmorModels::answer(const nlohmann::json& reply) {
    Answer a;
    auto offered = reply.find("offered");
    a.offered = offered != reply.end() && offered->is_boolean() && offered->get<bool>();
    if (auto models = objectList(reply, "models")) {
        for (const auto& m : *models) {
            auto id = modelTextOf(m, "model");
            if (!id) continue;
            a.models.push_back(
                {*id, modelTextOf(m, "name").value_or(*id), modelTextOf(m, "level").value_or("")});
        }
    }
    if (auto tasks = objectList(reply, "tasks")) {
        for (const auto& t : *tasks) {
            auto id = modelTextOf(t, "task");
            auto recommended = modelTextOf(t, "recommended");
            // A task without a recommended model is left out, since `defaultModel` would have
            // nothing to return for it.
            if (!id || !recommended) continue;
            Task task{*id,          modelTextOf(t, "name").value_or(*id), modelTextOf(t, "what").value_or(""),
                      *recommended, modelTextOf(t, "why").value_or(""),   {}};
            if (auto options = objectList(t, "models")) {
                for (const auto& o : *options) {
                    auto model = modelTextOf(o, "model");
                    if (!model) continue;
                    task.options.push_back({*model, modelTextOf(o, "name").value_or(*model),
                                            numberOf(o, "per_run_usd"), numberOf(o, "per_month_usd"),
                                            modelTextOf(o, "from").value_or("estimate")});
                }
            }
            a.tasks.push_back(std::move(task));
        }
    }
    a.costLine = modelTextOf(reply, "cost_line").value_or("");
    a.coming = modelTextOf(reply, "coming").value_or("");
    return a;
}

void VelmorModels::refresh() {
    m_problem.reset();
    emit changed();
    // The replies can come after this object is gone; the guarded pointer turns null then and the
    // callbacks return.
    QPointer<VelmorModels> self(this);
    m_runner.json({"version", "--json"}, VelmorRoute::ClaudeLogin, [self](const auto& reply, const auto&) {
        if (!self || !reply) return;
        auto offered = reply->find("offered");
        if (offered == reply->end() || !offered->is_object()) return;
        self->takeOffered(*offered, modelTextOf(*reply, "coming"));
    });
    // The route is fixed at the start and captured, so an answer is filed under the route it was
    // asked for even if the person switches meanwhile.
    const VelmorRoute route = m_currentRoute ? m_currentRoute() : VelmorRoute::ClaudeLogin;
    std::vector<std::string> args = {"models", "--json"};
    const Folder folder = m_folder ? m_folder() : Folder{};
    if (folder.top && !folder.isDemo) args.push_back(*folder.top);
    const bool started =
        m_runner.json(args, route, [self, route](const auto& reply, const VelmorRunnerEnding& e) {
            if (!self) return;
            // A reply that names another route, or none, is treated as a failure, so it cannot
            // overwrite this route's answer.
            if (reply && modelTextOf(*reply, "route") == rawValue(route)) {
                self->take(*reply, route);
                return;
            }
            self->m_problem = e.note().value_or("The helper did not list the models. It may need an update.");
            emit self->changed();
        });
    if (!started) {
        m_problem = VelmorRunner::kHelperMissing;
        emit changed();
    }
}

// `offered` must be a JSON object, as `refresh` checks first: asking an array's iterator for its
// key throws.
void VelmorModels::takeOffered(const nlohmann::json& offered, std::optional<std::string> coming) {
    std::vector<std::string> all;
    std::set<VelmorRoute> routes;
    for (auto it = offered.begin(); it != offered.end(); ++it) {
        auto route = routeFromRaw(it.key());
        // A route with an empty list offers nothing. For example, {"claude-login": ["x"], "other":
        // []} leaves just claude-login.
        if (!route || !it->is_array() || it->empty()) continue;
        all.push_back(it.key());
        if (routeProgram(*route) != "codex") routes.insert(*route);
    }
    m_offered = routes;
    // An empty or missing sentence keeps the previous one, so there is always text to show.
    if (coming && !coming->empty()) m_coming = *coming;
    std::sort(all.begin(), all.end());
    QStringList list;
    for (const auto& raw : all) list << QString::fromStdString(raw);
    m_settings.setValue(defaults::kOfferedRoutes, list);
    m_settings.setValue(defaults::kAIComing, QString::fromStdString(m_coming));
    emit changed();
}

void VelmorModels::take(const nlohmann::json& reply, VelmorRoute route) {
    // Memory is updated and announced before saving, so the answer is usable in this session even
    // when it cannot be stored.
    m_answers[route] = answer(reply);
    emit changed();
    std::string data;
    try {
        // `dump` throws on text that is not valid UTF-8; the previously saved answer then stays in
        // the settings.
        data = reply.dump();
    } catch (const nlohmann::json::exception&) {
        return;
    }
    // The whole map is read, changed and written back so that the other routes' saved answers are
    // kept.
    QVariantMap stored = m_settings.value(defaults::kModels).toMap();
    stored.insert(QString::fromStdString(rawValue(route)), QByteArray::fromStdString(data));
    m_settings.setValue(defaults::kModels, stored);
}

std::optional<std::string> VelmorModels::defaultModel(const std::string& task, VelmorRoute route) const {
    auto it = m_answers.find(route);
    if (it == m_answers.end() || !it->second.offered) return std::nullopt;
    // On a route that needs a key, the first "everyday" model wins for every task. With models A
    // ("large") and B ("everyday"), a task recommending A still gets B; without an everyday model
    // the recommendation below applies.
    if (routeNeedsKey(route)) {
        for (const auto& m : it->second.models) {
            if (m.level == "everyday") return m.model;
        }
    }
    for (const auto& t : it->second.tasks) {
        if (t.id == task) return t.recommended;
    }
    return std::nullopt;
}

// A pick counts only while the route's last answer still lists that model. Otherwise the default
// is used, but the pick is not erased, so it applies again if the model returns.
std::optional<std::string> VelmorModels::model(const std::string& task, VelmorRoute route) const {
    auto picks = m_picks.find(rawValue(route));
    auto answer = m_answers.find(route);
    if (picks != m_picks.end() && answer != m_answers.end()) {
        auto picked = picks->second.find(task);
        if (picked != picks->second.end()) {
            for (const auto& m : answer->second.models) {
                if (m.model == picked->second) return picked->second;
            }
        }
    }
    return defaultModel(task, route);
}

void VelmorModels::pick(const std::string& model, const std::string& task, VelmorRoute route) {
    auto& tasks = m_picks[rawValue(route)];
    auto fallback = defaultModel(task, route);
    // Picking the default removes the entry instead of storing it, so the task follows along when
    // a later answer changes the default.
    if (fallback && *fallback == model)
        tasks.erase(task);
    else
        tasks[task] = model;
    QVariantMap all;
    for (const auto& [raw, inner] : m_picks) {
        QVariantMap map;
        for (const auto& [t, m] : inner) map.insert(QString::fromStdString(t), QString::fromStdString(m));
        all.insert(QString::fromStdString(raw), map);
    }
    m_settings.setValue(defaults::kModelPicks, all);
    m_log("Velmor AI: " + task + " on " + rawValue(route) + " uses " + model);
    emit changed();
}

// Gives nothing for runs that take no model choice here, such as {"models", "--json"}. {"job",
// "sessions"} gives "summaries", {"skill", "sessions"} gives "jobs", and a bare {"job"} looks up
// "job:" and also gives "jobs".
std::optional<std::string> VelmorModels::task(const std::vector<std::string>& args) {
    if (args.empty()) return std::nullopt;
    const std::string& verb = args.front();
    if (verb == "ask") return "answers";
    if (verb == "file") return "capture";
    if (verb == "act") return "jobs";
    if (verb == "skill" || verb == "job") {
        const std::string second = args.size() > 1 ? args[1] : "";
        if (verb == "skill" && second == "file-this") return "capture";
        return summaryNames().count(verb + ":" + second) ? "summaries" : "jobs";
    }
    return std::nullopt;
}

}  // namespace velmor
