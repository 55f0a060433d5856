// Prints "zone<TAB>Arabic city name" for each zone given on standard input, from ICU's Arabic time
// zone names. Built and run by tools/make-prayer-cities.py.
#include <iostream>
#include <memory>
#include <string>

#include <unicode/locid.h>
#include <unicode/tznames.h>
#include <unicode/unistr.h>

int main() {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZoneNames> names(icu::TimeZoneNames::createInstance(icu::Locale("ar"), status));
    if (U_FAILURE(status)) return 1;
    for (std::string zone; std::getline(std::cin, zone);) {
        icu::UnicodeString city;
        names->getExemplarLocationName(icu::UnicodeString::fromUTF8(zone), city);
        std::string out;
        city.toUTF8String(out);
        std::cout << zone << '\t' << out << '\n';
    }
    return 0;
}
