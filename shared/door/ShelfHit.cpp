#include "shared/door/ShelfHit.h"

#include <nlohmann/json.hpp>

#include "shared/json/WireJson.h"

namespace velmor {

nlohmann::json ShelfHit::toJson() const {
    nlohmann::json out{{"file", file}, {"line", line}, {"title", title}, {"excerpt", excerpt}};
    if (date) out["date"] = *date;
    return out;
}

std::optional<ShelfHit> ShelfHit::fromJson(const nlohmann::json& value) {
    if (!value.is_object()) return std::nullopt;
    auto file = wire::getString(value, "file");
    auto line = wire::getInt(value, "line");
    auto title = wire::getString(value, "title");
    auto excerpt = wire::getString(value, "excerpt");
    auto date = wire::optString(value, "date");
    if (!file || !line || !title || !excerpt || !date) return std::nullopt;
    return ShelfHit{*file, *line, *title, *excerpt, *date};
}

}  // namespace velmor
