/*
 * Converts snoozed cards between a map and one JSON object. decode() filters as it reads, while
 * encode() writes whatever it is given, so stale entries go only when a map is decoded.
 */
#include "Velmor/reminders/ReminderLater.h"

#include <nlohmann/json.hpp>

namespace velmor {

std::map<std::string, ReminderLater> ReminderLater::decode(std::string_view json, double now) {
    std::map<std::string, ReminderLater> out;
    const auto all = nlohmann::json::parse(json, nullptr, false);
    if (!all.is_object()) return out;
    for (const auto& [key, value] : all.items()) {
        if (!value.is_object()) continue;
        // Returns a pointer into the parsed document, or null when the field is missing or not a
        // string. The pointers stay valid because `all` outlives the loop.
        auto text = [&](const char* field) -> const std::string* {
            auto it = value.find(field);
            return it != value.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
        };
        const auto* id = text("id");
        const auto* kind = text("kind");
        const auto* name = text("name");
        const auto* words = text("text");
        const auto at = value.find("at");
        if (!id || !kind || !name || !words || at == value.end() || !at->is_number()) continue;
        ReminderLater later{*id, *kind, *name, *words, at->get<double>(), std::nullopt};
        // A missing or null title means none; a title of another type drops the whole record.
        if (auto title = value.find("title"); title != value.end()) {
            if (title->is_string()) {
                later.title = title->get<std::string>();
            } else if (!title->is_null()) {
                continue;
            }
        }
        // The bound is exclusive: with now at 10000, a card due at 6400 is dropped and one due at
        // 6401 is kept. A card due in the future passes whatever its distance.
        if (later.at > now - kFreshSeconds) out.emplace(key, std::move(later));
    }
    return out;
}

std::string ReminderLater::encode(const std::map<std::string, ReminderLater>& laters) {
    nlohmann::json all = nlohmann::json::object();
    for (const auto& [key, later] : laters) {
        nlohmann::json record{{"id", later.id},
                              {"kind", later.kind},
                              {"name", later.name},
                              {"text", later.text},
                              {"at", later.at}};
        // An absent title is left out rather than written as null, though decode() accepts both.
        if (later.title) record["title"] = *later.title;
        all[key] = std::move(record);
    }
    // Texts are the user's and may hold broken UTF-8: replace rather than throw.
    return all.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace velmor
