#pragma once
// The preference keys of the runner bridge and the AI models (QSettings, INI), in one place.

namespace velmor::defaults {

constexpr const char* kRoute = "velmorRoute";                  // a route's raw value
constexpr const char* kOfferedRoutes = "velmorOfferedRoutes";  // list of raw values
constexpr const char* kKeyLastFour = "velmorKeyLastFour";      // provider -> last four characters
constexpr const char* kBudget = "velmorBudget";                // + "." + raw value for other routes
constexpr const char* kAIComing = "velmorAIComing";            // text
constexpr const char* kModels = "velmorModels";                // raw value -> compact JSON of the reply
constexpr const char* kModelPicks = "velmorModelPicks";        // raw value -> task -> model
constexpr const char* kGrants = "velmorGrants";                // folder path -> JSON text

}  // namespace velmor::defaults
