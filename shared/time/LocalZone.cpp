#include "shared/time/LocalZone.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

namespace velmor {

namespace {

// "Europe/Berlin" from "Europe/Berlin", ":Europe/Berlin" or a path below a zoneinfo folder.
std::string zoneID(std::string name) {
    if (!name.empty() && name.front() == ':') name.erase(0, 1);
    static const std::string kBelow = "zoneinfo/";
    if (auto at = name.rfind(kBelow); at != std::string::npos) name.erase(0, at + kBelow.size());
    return name;
}

std::string currentID() {
    if (const char* tz = std::getenv("TZ"); tz && *tz) return zoneID(tz);
    char target[PATH_MAX];
    const ssize_t length = ::readlink("/etc/localtime", target, sizeof target - 1);
    if (length <= 0) return {};
    return zoneID(std::string(target, static_cast<std::size_t>(length)));
}

}  // namespace

std::unique_ptr<icu::TimeZone> localZone() {
    // The C library reads the zone again too, so its local times follow the same change.
    ::tzset();
    const std::string id = currentID();
    // The last zone made on this thread is kept: most calls find the zone unchanged.
    thread_local std::string lastID;
    thread_local std::unique_ptr<icu::TimeZone> last;
    if (!last || id != lastID) {
        std::unique_ptr<icu::TimeZone> made;
        if (!id.empty()) {
            made.reset(icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(id)));
            if (*made == icu::TimeZone::getUnknown()) made.reset();
        }
        // A zone ICU does not know by name (a POSIX rule, say) is left to ICU's own detection.
        if (!made) made.reset(icu::TimeZone::detectHostTimeZone());
        if (!made) made.reset(icu::TimeZone::getGMT()->clone());
        last = std::move(made);
        lastID = id;
    }
    return std::unique_ptr<icu::TimeZone>(last->clone());
}

}  // namespace velmor
