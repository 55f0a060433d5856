/*
 * Checks ids by plain ASCII ranges, so the locale has no say.
 */
#include "velmor_helper/services/WorkHost.h"

namespace velmor {

bool WorkHost::validID(const std::string& id) {
    if (id.empty() || id.size() > 100) return false;
    auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!alnum(id.front())) return false;
    for (char c : id)
        if (!alnum(c) && c != '.' && c != '_' && c != '-') return false;
    // Single dots pass, two together do not: "a.b" fits, "a..b" is refused.
    return id.find("..") == std::string::npos;
}

}  // namespace velmor
