/*
 * Searches a JSON value depth first and stops at the first number that is NaN or infinite.
 */
#include "shared/json/RecordCoding.h"

#include <cmath>

namespace velmor::record {

bool allFinite(const json& value) {
    switch (value.type()) {
        case json::value_t::number_float:
            return std::isfinite(value.get<double>());
        case json::value_t::array:
        case json::value_t::object:
            // Iterating an object yields its member values, so one loop serves both containers.
            for (const auto& item : value)
                if (!allFinite(item)) return false;
            return true;
        default:
            return true;
    }
}

}  // namespace velmor::record
