#pragma once
// The eight care reminders' settings under "care" in the data folder's config.json: the built-in
// defaults that fill every gap, the fixed vocabularies the settings view offers, the rule and
// default lines shown under each item, and the one write path, one key at a time. A stored value
// of the wrong type never fails: numbers read as 0, texts as empty, a switch as off. Main thread.

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "Velmor/character/VelmorMoment.h"

namespace velmor {

class VelmorCare {
public:
    using Pairs = std::vector<std::pair<std::string, std::string>>;

    static const nlohmann::json& defaults();
    static const std::vector<std::string>& order();
    static const Pairs& titles();
    static const Pairs& methods();
    static const Pairs& countryMethod();
    static const Pairs& holds();

    // A shared key's stored value (a null included), else its default, else nothing.
    static std::optional<nlohmann::json> value(const std::string& key, const nlohmann::json& config);
    // The item's defaults with the stored values of the same keys in their place.
    static nlohmann::json settings(const std::string& item, const nlohmann::json& config);
    static bool isOn(const std::string& item, const nlohmann::json& config);
    // What the character plays when a care reminder of this item comes: the item's own moment,
    // and nothing while the item is switched off or has no moment (lunch, prayer).
    static std::optional<VelmorMoment> moment(const std::string& item, const nlohmann::json& config);
    static std::string rule(const std::string& item, const nlohmann::json& settings);
    static std::string defaultLine(const std::string& item, bool on);

    // The settings model's guarded edit of config.json: none when accepted, else why not.
    using Change = std::function<std::optional<std::string>(std::function<void(nlohmann::json&)>)>;
    // Sets `key` (or `key`.`inner`) to `value`, or removes it when `value` is none; the answer of
    // `change` goes to `problem` (none clears an earlier one) and is returned.
    static std::optional<std::string> set(const Change& change,
                                          const std::function<void(std::optional<std::string>)>& problem,
                                          const std::string& key, const std::optional<std::string>& inner,
                                          const std::optional<nlohmann::json>& value);
    // "true", "30", "Cairo, EG", ["a", "b"] as the care log line writes them.
    static std::string plain(const nlohmann::json& value);
};

}  // namespace velmor
