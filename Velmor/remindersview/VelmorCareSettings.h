#pragma once
// The care block of the settings page: one row per care item with its switch and, while on, its
// timing; the pacing of all care reminders; the prayer-time reminder with its city, method and Asr
// rule. It owns no settings: it shows the "care" values of config.json and writes each change at
// once through VelmorCare::set, one key at a time. It keeps only the typed city text and the last
// city problem. Building it writes nothing; `rebuild` follows the settings model. Main thread.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QWidget>
#include <nlohmann/json.hpp>

#include "Velmor/reminders/CareCities.h"
#include "Velmor/reminders/VelmorCare.h"

class QLineEdit;
class QVBoxLayout;

namespace velmor {

class VelmorCareSettings : public QWidget {
    Q_OBJECT
public:
    struct Deps {
        std::function<const nlohmann::json&()> values;  // the settings model's config.json object
        VelmorCare::Change change;                      // the model's guarded edit
        std::optional<std::string> engine;              // the bundled engine, for its city list
    };

    explicit VelmorCareSettings(Deps services, QWidget* parent = nullptr);

    // Builds the form anew from the model's current values, keeping the typed city text.
    void rebuild();

    const QString& cityQuery() const { return m_cityQuery; }
    const std::optional<QString>& cityProblem() const { return m_cityProblem; }
    QWidget* form() const { return m_form; }

    // "7:5" → 425; none unless two whole numbers remain between the colons, hours 0–23, minutes 0–59.
    static std::optional<int> minutesOf(std::string_view text);

private:
    QWidget* reminder(const std::string& key, const nlohmann::json& settings);
    QWidget* details(const std::string& key, const nlohmann::json& settings);
    QWidget* minutes(const QString& label, const std::string& key, const std::string& field,
                     const nlohmann::json& settings, int low, int high, int fallback, int step);
    QWidget* time(const QString& label, const std::string& key, const std::string& field,
                  const nlohmann::json& settings);
    QWidget* pacing(const nlohmann::json& values);
    QWidget* prayer(const nlohmann::json& settings);
    QWidget* cityPicker(const std::optional<std::string>& city);
    void fillMatches();
    void pickCity(const std::string& text);
    QWidget* method(const nlohmann::json& settings, const std::optional<std::string>& city);
    QWidget* asr(const nlohmann::json& settings);

    std::optional<std::string> set(const std::string& key, const std::optional<std::string>& field,
                                   const std::optional<nlohmann::json>& value);

    Deps m_s;
    std::vector<CareCity> m_cities;  // read once per view
    QString m_cityQuery;
    std::optional<QString> m_cityProblem;
    QVBoxLayout* m_layout;
    QWidget* m_form = nullptr;
    QVBoxLayout* m_matches = nullptr;
};

}  // namespace velmor
