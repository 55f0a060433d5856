#pragma once
// The prayer cities the engine offers, read from the city list of its bin/prayer.py, and the
// matching that lets a city be typed in English or Arabic, with or without accents. Texts are
// folded (lower case, compatibility decomposition, marks dropped, Arabic letter variants joined,
// hyphens as spaces) before any comparison. The list of the shipped engine is read once per run.
// Main thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmor {

struct CareCity {
    std::string name;     // as listed, Latin script
    std::string country;  // two capital letters
    std::optional<std::string> arabic;

    bool operator==(const CareCity&) const = default;
};

class CareCities {
public:
    static std::vector<CareCity> parse(std::string_view source);
    // The list of `engineDir`'s bin/prayer.py. The shipped engine's list (`shippedEngine`) is kept
    // after its first successful read; another folder's file is read on every call.
    static std::vector<CareCity> cities(const std::optional<std::string>& engineDir);
    static void setShippedEngine(std::optional<std::string> dir);
    static const std::optional<std::string>& shippedEngine();
    static void forgetCache();
    // The shipped engine's list, kept for the run (empty when it cannot be read).
    static const std::vector<CareCity>& shippedCities();

    static std::string fold(std::string_view text);
    // A saved "Name, CC" or a bare name (English or Arabic): the first city that matches.
    static std::optional<CareCity> find(std::string_view text, const std::vector<CareCity>& list);
    // "Name, CC" of the shipped list's city the text names, or none.
    static std::optional<std::string> knownCity(std::string_view text);
    // "Cairo, EG" → "Cairo, Egypt" in the current locale; anything else unchanged.
    static std::string cityWords(std::string_view text);
    // Cities a name of which begins with the query, then those containing it, each by name.
    static std::vector<CareCity> search(std::string_view query, const std::vector<CareCity>& list,
                                        std::size_t limit);
};

}  // namespace velmor
