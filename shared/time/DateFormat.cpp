#include "shared/time/DateFormat.h"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <utility>

#include "shared/time/LocalZone.h"

namespace velmor {

std::string formatDate(std::chrono::system_clock::time_point t, std::string_view pattern,
                       std::string_view locale) {
    thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<icu::SimpleDateFormat>> cache;
    auto key = std::make_pair(std::string(pattern), std::string(locale));
    auto it = cache.find(key);
    if (it == cache.end()) {
        UErrorCode status = U_ZERO_ERROR;
        icu::Locale loc(key.second.c_str());
        auto fmt =
            std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(key.first), loc, status);
        if (U_FAILURE(status)) return {};
        auto* calendar = new icu::GregorianCalendar(localZone().release(), loc, status);
        if (U_FAILURE(status)) {
            delete calendar;
            return {};
        }
        fmt->adoptCalendar(calendar);
        it = cache.emplace(std::move(key), std::move(fmt)).first;
    }
    // A formatter made earlier still holds the zone of then: the zone may have changed since.
    if (auto zone = localZone(); it->second->getTimeZone() != *zone)
        it->second->adoptTimeZone(zone.release());
    using namespace std::chrono;
    UDate millis = static_cast<UDate>(duration_cast<milliseconds>(t.time_since_epoch()).count());
    icu::UnicodeString out;
    it->second->format(millis, out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

}  // namespace velmor
