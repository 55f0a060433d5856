/*
 * Formats time points through ICU in two ways that share makeFormat and formatWith. formatDate
 * keeps its formatters in a cache and compares their zone with the local one on each call, while
 * DateFormatter holds one formatter with the zone it was made with. In both, a formatter that
 * cannot be made leads to an empty string, not an error.
 */
#include "shared/time/DateFormat.h"

#include <unicode/gregocal.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <map>
#include <memory>
#include <utility>

#include "shared/time/LocalZone.h"

namespace velmor {

namespace {

// A formatter of the pattern with the Gregorian calendar in the zone given; none on failure.
std::unique_ptr<icu::SimpleDateFormat> makeFormat(const std::string& pattern, const std::string& locale,
                                                  std::unique_ptr<icu::TimeZone> zone) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc(locale.c_str());
    auto fmt = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString::fromUTF8(pattern), loc, status);
    if (U_FAILURE(status)) return nullptr;
    // Ownership moves in a chain: the calendar adopts the zone, and the formatter adopts the
    // calendar. Until that last step the calendar is a raw pointer, hence the delete on failure.
    auto* calendar = new icu::GregorianCalendar(zone.release(), loc, status);
    if (U_FAILURE(status)) {
        delete calendar;
        return nullptr;
    }
    fmt->adoptCalendar(calendar);
    return fmt;
}

std::string formatWith(const icu::SimpleDateFormat& fmt, std::chrono::system_clock::time_point t) {
    using namespace std::chrono;
    // ICU counts in milliseconds since 1970, held as a double; finer parts of the time are cut
    // off.
    UDate millis = static_cast<UDate>(duration_cast<milliseconds>(t.time_since_epoch()).count());
    icu::UnicodeString out;
    fmt.format(millis, out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

}  // namespace

std::string formatDate(std::chrono::system_clock::time_point t, std::string_view pattern,
                       std::string_view locale) {
    // Per thread, so no lock is needed although adoptTimeZone changes a cached formatter. Entries
    // stay until the thread ends.
    thread_local std::map<std::pair<std::string, std::string>, std::unique_ptr<icu::SimpleDateFormat>> cache;
    auto key = std::make_pair(std::string(pattern), std::string(locale));
    auto it = cache.find(key);
    if (it == cache.end()) {
        auto fmt = makeFormat(key.first, key.second, localZone());
        // A failure is not cached, so the next call with the same pattern tries again.
        if (!fmt) return {};
        it = cache.emplace(std::move(key), std::move(fmt)).first;
    }
    // A formatter made earlier still holds the zone of then: the zone may have changed since.
    if (auto zone = localZone(); it->second->getTimeZone() != *zone)
        it->second->adoptTimeZone(zone.release());
    return formatWith(*it->second, t);
}

struct DateFormatter::Impl {
    std::unique_ptr<icu::SimpleDateFormat> format;
};

DateFormatter::DateFormatter(std::string_view pattern, std::string_view locale)
    : m_impl(
          std::make_unique<Impl>(Impl{makeFormat(std::string(pattern), std::string(locale), localZone())})) {}

DateFormatter::~DateFormatter() = default;

std::string DateFormatter::format(std::chrono::system_clock::time_point t) const {
    return m_impl->format ? formatWith(*m_impl->format, t) : std::string();
}

}  // namespace velmor
