/*
 * Does day arithmetic with an ICU calendar built for each call. Moments are reduced to the start
 * of their local day before they are compared, and conversions go through UDate, which counts
 * milliseconds since the epoch.
 */
#include "Velmor/summary/VelmorDay.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <memory>

#include "shared/text/UnicodeText.h"
#include "shared/time/LocalZone.h"
#include "shared/time/WireDate.h"

namespace velmor {
namespace {

std::unique_ptr<icu::GregorianCalendar> localCalendar(bool strict) {
    UErrorCode status = U_ZERO_ERROR;
    // The calendar adopts the zone pointer, hence release().
    auto cal = std::make_unique<icu::GregorianCalendar>(localZone().release(), status);
    if (U_FAILURE(status)) return nullptr;
    cal->setLenient(!strict);
    return cal;
}

UDate toUDate(VelmorDay::Time t) {
    return static_cast<UDate>(
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count());
}

VelmorDay::Time fromUDate(UDate d) {
    return VelmorDay::Time(std::chrono::duration_cast<VelmorDay::Time::duration>(
        std::chrono::milliseconds(static_cast<std::int64_t>(d))));
}

}  // namespace

std::optional<VelmorDay::Time> VelmorDay::read(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    // size() counts bytes, so ten characters with a non-ASCII one among them come out longer and
    // are refused. "2024-05-01T08:00" is read as "2024-05-01".
    const std::string head = text::graphemePrefix(*text, 10);
    if (head.size() != 10) return std::nullopt;
    return wire::parseDayKey(head);
}

VelmorDay::Time VelmorDay::start(Time t) {
    // Lenient, because where clocks skip midnight 00:00 does not exist that day; a strict calendar
    // would report an error instead of moving past the gap.
    auto cal = localCalendar(false);
    if (!cal) return t;
    UErrorCode status = U_ZERO_ERROR;
    cal->setTime(toUDate(t), status);
    cal->set(UCAL_HOUR_OF_DAY, 0);
    cal->set(UCAL_MINUTE, 0);
    cal->set(UCAL_SECOND, 0);
    cal->set(UCAL_MILLISECOND, 0);
    const UDate at = cal->getTime(status);
    return U_SUCCESS(status) ? fromUDate(at) : t;
}

int VelmorDay::between(Time from, Time to) {
    auto cal = localCalendar(false);
    if (!cal) return 0;
    UErrorCode status = U_ZERO_ERROR;
    // Both ends are day starts, so 23:00 to 01:00 the next morning counts as 1 rather than 0.
    cal->setTime(toUDate(start(from)), status);
    const int32_t n = cal->fieldDifference(toUDate(start(to)), UCAL_DATE, status);
    return U_SUCCESS(status) ? n : 0;
}

std::string VelmorDay::key(Time t) {
    return wire::dayKey(t);
}

}  // namespace velmor
