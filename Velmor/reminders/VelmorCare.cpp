/*
 * Merges the stored care settings over built-in defaults and puts the result into words. Nothing
 * is remembered between calls: the config comes in as an argument, and the fixed tables are built
 * on first use and then shared. settings() is the centre: isOn() reads its result, moment() asks
 * isOn(), and rule() expects an object that settings() has already filled. set() goes the other
 * way: it hands an edit to the caller's guarded change, passes the answer on and writes a log line
 * once the edit was accepted.
 */
#include "Velmor/reminders/VelmorCare.h"

#include "Velmor/core/AppLog.h"
#include "Velmor/reminders/CareCities.h"

namespace velmor {
namespace {

using json = nlohmann::json;

// Gives null when the config or its care value is no object. The pointer looks into `config`, so
// it lasts no longer than the caller's config and must not be kept.
const json* careOf(const json& config) {
    if (!config.is_object()) return nullptr;
    auto it = config.find("care");
    return it != config.end() && it->is_object() ? &*it : nullptr;
}

// Gives whole digits for a sentence: a fraction is cut off, so 90.7 reads 90, and a missing key
// reads 0 just as a text or a null does.
std::string number(const json& settings, const char* key) {
    auto it = settings.find(key);
    if (it == settings.end() || !it->is_number()) return "0";
    return std::to_string(it->is_number_float() ? static_cast<long long>(it->get<double>())
                                                : it->get<long long>());
}

std::string textOf(const json& settings, const char* key) {
    auto it = settings.find(key);
    return it != settings.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

// Besides filling gaps, these keys decide what settings() lets through: a new field of an item
// needs a default here, or its stored value is ignored. The shared values at the end are no
// objects, so settings() answers an empty object for them while value() finds them.
const json& VelmorCare::defaults() {
    static const json d = json::parse(R"({
        "water": {"on": true, "every_minutes": 90},
        "stand": {"on": true, "after_minutes": 60},
        "eyes": {"on": true, "every_minutes": 45},
        "break": {"on": true, "after_minutes": 120},
        "walk": {"on": false, "from": "15:00", "to": "18:00", "after_minutes_today": 180},
        "lunch": {"on": false, "from": "12:30", "to": "14:30"},
        "prayer": {"on": false, "city": null, "place": null, "method": null, "asr": "standard",
                   "prayers": ["fajr", "dhuhr", "asr", "maghrib", "isha"], "minutes_after": 0,
                   "window_minutes": 45},
        "wind-down": {"on": false, "at": "22:00"},
        "gap_minutes": 20,
        "away_minutes": 5,
        "hold_in": ["call", "meeting", "fullscreen", "screen-share", "focus"]
    })");
    return d;
}

// A list of its own is needed because a json object iterates by sorted key, which would start with
// away_minutes and break.
const std::vector<std::string>& VelmorCare::order() {
    static const std::vector<std::string> o{"water", "stand", "eyes",      "break",
                                            "walk",  "lunch", "wind-down", "prayer"};
    return o;
}

const VelmorCare::Pairs& VelmorCare::titles() {
    static const Pairs t{{"water", "Water"},
                         {"stand", "Stand up"},
                         {"eyes", "Rest your eyes"},
                         {"break", "A break after long focus"},
                         {"walk", "A walk"},
                         {"lunch", "Lunch"},
                         {"wind-down", "Winding down"},
                         {"prayer", "Prayer times"}};
    return t;
}

const VelmorCare::Pairs& VelmorCare::methods() {
    static const Pairs m{{"mwl", "Muslim World League"},
                         {"isna", "Islamic Society of North America"},
                         {"egypt", "Egyptian General Authority of Survey"},
                         {"makkah", "Umm al-Qura, Makkah"},
                         {"karachi", "University of Islamic Sciences, Karachi"},
                         {"tehran", "Institute of Geophysics, Tehran"},
                         {"gulf", "Gulf region"},
                         {"kuwait", "Kuwait"},
                         {"qatar", "Qatar"},
                         {"dubai", "Dubai"},
                         {"singapore", "Singapore, Malaysia, Indonesia"},
                         {"turkey", "Diyanet, Turkey"},
                         {"france", "UOIF, France (12 degrees)"},
                         {"russia", "Spiritual Administration of Muslims of Russia"},
                         {"morocco", "Morocco"}};
    return m;
}

// Each second value is a key of methods(), so a new one here needs its entry there. A country that
// is not listed, such as FR, finds nothing, and a look-up must allow for that.
const VelmorCare::Pairs& VelmorCare::countryMethod() {
    static const Pairs c{{"EG", "egypt"},     {"SD", "egypt"},     {"LY", "egypt"},     {"SA", "makkah"},
                         {"YE", "makkah"},    {"AE", "dubai"},     {"QA", "qatar"},     {"KW", "kuwait"},
                         {"BH", "gulf"},      {"OM", "gulf"},      {"IR", "tehran"},    {"PK", "karachi"},
                         {"IN", "karachi"},   {"BD", "karachi"},   {"AF", "karachi"},   {"TR", "turkey"},
                         {"MY", "singapore"}, {"SG", "singapore"}, {"ID", "singapore"}, {"BN", "singapore"},
                         {"US", "isna"},      {"CA", "isna"},      {"RU", "russia"},    {"MA", "morocco"}};
    return c;
}

const VelmorCare::Pairs& VelmorCare::holds() {
    static const Pairs h{{"call", "A call"},
                         {"meeting", "A meeting"},
                         {"fullscreen", "A full-screen app"},
                         {"screen-share", "Sharing the screen"},
                         {"focus", "A Focus mode"}};
    return h;
}

// The stored value wins whole and is not merged: with just water.on stored as false, asking for
// water gives {"on": false} without every_minutes. settings() is the one that fills such gaps.
std::optional<json> VelmorCare::value(const std::string& key, const json& config) {
    if (const json* care = careOf(config); care && care->contains(key)) return care->at(key);
    if (defaults().contains(key)) return defaults().at(key);
    return std::nullopt;
}

// Starts from a copy of the defaults and overwrites in place. With water stored as {"on": false,
// "extra": 1} the result has on false, every_minutes 90 and no extra. An unknown item gives an
// empty object, whatever is stored for it.
json VelmorCare::settings(const std::string& item, const json& config) {
    json out = json::object();
    if (auto it = defaults().find(item); it != defaults().end() && it->is_object()) out = *it;
    if (const json* care = careOf(config)) {
        if (auto stored = care->find(item); stored != care->end() && stored->is_object()) {
            // Walks the default keys, not the stored ones, and takes a stored value whatever its
            // type, null included; the readers of the result deal with a wrong type.
            for (auto& [key, v] : out.items()) {
                if (auto s = stored->find(key); s != stored->end()) v = *s;
            }
        }
    }
    return out;
}

// A stored switch that is no boolean counts as off even where the default is on, because by then
// it has taken the default's place.
bool VelmorCare::isOn(const std::string& item, const json& config) {
    const json s = settings(item, config);
    auto it = s.find("on");
    return it != s.end() && it->is_boolean() && it->get<bool>();
}

std::optional<VelmorMoment> VelmorCare::moment(const std::string& item, const json& config) {
    const auto moment = momentForCare(item);
    if (!moment || !isOn(item, config)) return std::nullopt;
    return moment;
}

// Builds the sentence from `s` alone and fills nothing in, so a gap would show as 0 or as a blank.
// The default water object gives "Every 90 minutes at the computer." An unknown item gives an
// empty string.
std::string VelmorCare::rule(const std::string& item, const json& s) {
    if (item == "water") return "Every " + number(s, "every_minutes") + " minutes at the computer.";
    if (item == "stand")
        return "After " + number(s, "after_minutes") + " minutes at the computer without a pause.";
    if (item == "eyes")
        return "Every " + number(s, "every_minutes") + " minutes on the screen without a pause.";
    if (item == "break") return "After " + number(s, "after_minutes") + " minutes of focus without a pause.";
    if (item == "walk")
        return "Once between " + textOf(s, "from") + " and " + textOf(s, "to") + ", after " +
               number(s, "after_minutes_today") + " min at the computer today.";
    if (item == "lunch") return "Once between " + textOf(s, "from") + " and " + textOf(s, "to") + ".";
    if (item == "wind-down") return "Once from " + textOf(s, "at") + ".";
    if (item == "prayer") {
        // A null city, a value that is no text and a name CareCities does not know all end at the
        // same request to pick one.
        auto city = s.find("city");
        if (city != s.end() && city->is_string()) {
            if (auto known = CareCities::knownCity(city->get<std::string>()))
                return "Prayer times for " + CareCities::cityWords(*known) + ".";
        }
        return "Pick your city below.";
    }
    return {};
}

// The switch word comes from `on`, the detail from the built-in defaults, so a stored change does
// not show here. Stand with on gives "Default: on, after 60 min."; walk with off gives "Default:
// off, 15:00 to 18:00."; prayer has none of the keys tried and gets no detail.
std::string VelmorCare::defaultLine(const std::string& item, bool on) {
    json d = json::object();
    if (auto it = defaults().find(item); it != defaults().end() && it->is_object()) d = *it;
    std::string detail;
    std::optional<long long> minutes;
    for (const char* key : {"every_minutes", "after_minutes"}) {
        if (auto it = d.find(key); it != d.end() && it->is_number()) {
            minutes = it->get<long long>();
            break;
        }
    }
    if (minutes) {
        detail = std::string(", ") + (d.contains("every_minutes") ? "every" : "after") + " " +
                 std::to_string(*minutes) + " min";
    } else if (d.contains("from") && d["from"].is_string() && d.contains("to") && d["to"].is_string()) {
        detail = ", " + d["from"].get<std::string>() + " to " + d["to"].get<std::string>();
    } else if (d.contains("at") && d["at"].is_string()) {
        detail = ", from " + d["at"].get<std::string>();
    }
    return std::string("Default: ") + (on ? "on" : "off") + detail + ".";
}

// A text stands bare on its own but in quotes inside a list, so a comma within an element does not
// look like a separator. The result is for reading, not for parsing back.
std::string VelmorCare::plain(const json& v) {
    if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
    if (v.is_string()) return v.get<std::string>();
    if (v.is_array()) {
        std::string out = "[";
        for (std::size_t i = 0; i < v.size(); ++i) {
            out += (i ? ", " : "");
            out += v[i].is_string() ? "\"" + v[i].get<std::string>() + "\"" : plain(v[i]);
        }
        return out + "]";
    }
    if (v.is_null()) return "null";
    return v.dump();
}

std::optional<std::string> VelmorCare::set(const Change& change,
                                           const std::function<void(std::optional<std::string>)>& problem,
                                           const std::string& key, const std::optional<std::string>& inner,
                                           const std::optional<json>& value) {
    // The edit refers to this call's arguments, so `change` has to run it before returning and
    // must not keep it.
    const auto refused = change([&](json& config) {
        if (!config.is_object()) config = json::object();
        // A care value, or an item value, that is no object is replaced by one that holds this key.
        json care = config.contains("care") && config["care"].is_object() ? config["care"] : json::object();
        if (inner) {
            json entry = care.contains(key) && care[key].is_object() ? care[key] : json::object();
            if (value) {
                entry[*inner] = *value;
            } else {
                // Removing the last inner key leaves an empty object under the item, which
                // settings() reads like a missing one: all defaults.
                entry.erase(*inner);
            }
            care[key] = entry;
        } else if (value) {
            care[key] = *value;
        } else {
            care.erase(key);
        }
        // `care` is a copy, so the edit reaches the config with this line and the other keys under
        // care are carried over.
        config["care"] = care;
    });
    problem(refused);
    if (!refused) {
        // The prayer city and place say where the person lives: the log tells only that one is set.
        const bool where = key == "prayer" && (!inner || *inner == "city" || *inner == "place");
        // Reads like "Velmor care: water.every_minutes = 60", or ends in "= default" when the key
        // was removed.
        appendAppLog("Velmor care: " + key + (inner ? "." + *inner : std::string()) + " = " +
                     (!value  ? std::string("default")
                      : where ? std::string("(a place)")
                              : plain(*value)));
    }
    return refused;
}

}  // namespace velmor
