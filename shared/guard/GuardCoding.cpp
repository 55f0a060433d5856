/*
 * Walks a JSON tree depth first and stops at the first NaN or infinite float; other leaves pass,
 * as do empty arrays and objects.
 */
#include "shared/guard/GuardCoding.h"

#include <cmath>

namespace velmor::guardcoding_detail {

bool allFinite(const nlohmann::json& value) {
    switch (value.type()) {
        case nlohmann::json::value_t::number_float:
            return std::isfinite(value.get<double>());
        case nlohmann::json::value_t::array:
        case nlohmann::json::value_t::object:
            for (const auto& item : value)
                if (!allFinite(item)) return false;
            return true;
        default:
            return true;
    }
}

}  // namespace velmor::guardcoding_detail
