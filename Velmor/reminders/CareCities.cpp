#include "Velmor/reminders/CareCities.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include "shared/text/IcuRegex.h"
#include "shared/text/UnicodeText.h"
#include "shared/text/Utf8.h"

namespace velmor {
namespace {

struct Cache {
    std::optional<std::string> shipped;
    std::optional<std::vector<CareCity>> list;
    // The folded name and Arabic name of each city of `list`, made with it: a keystroke over the
    // shipped list compares instead of folding.
    std::vector<std::pair<std::string, std::optional<std::string>>> folded;
    // Each city's name composed (NFC), the order of suggestions.
    std::vector<std::string> composed;
    // Folded name, a line feed and folded Arabic name, with the name's length: one scan per city.
    std::vector<std::string> joined;
    std::vector<std::size_t> nameLength;
    // Folded name or Arabic name → the cities so named, in list order: find compares nothing else.
    std::unordered_map<std::string, std::vector<std::size_t>> byName;
    // The last text knownCity answered, and its answer: the settings view asks on every rebuild.
    std::optional<std::pair<std::string, std::optional<std::string>>> lastKnown;
};

Cache& cache() {
    static Cache c;
    return c;
}

std::optional<std::string> foldedArabic(const CareCity& city) {
    return city.arabic ? std::optional<std::string>(CareCities::fold(*city.arabic)) : std::nullopt;
}

std::string composed(const std::string& name) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return name;
    const icu::UnicodeString out = nfc->normalize(text::fromUtf8(name), status);
    return U_SUCCESS(status) ? text::toUtf8(out) : name;
}

void keep(std::vector<CareCity> list) {
    cache().folded.clear();
    cache().composed.clear();
    cache().joined.clear();
    cache().nameLength.clear();
    cache().byName.clear();
    cache().lastKnown.reset();
    for (const auto& city : list) {
        cache().folded.emplace_back(CareCities::fold(city.name), foldedArabic(city));
        cache().composed.push_back(composed(city.name));
        const auto& [name, arabic] = cache().folded.back();
        cache().joined.push_back(arabic ? name + "\n" + *arabic : name);
        cache().nameLength.push_back(name.size());
        const std::size_t i = cache().nameLength.size() - 1;
        cache().byName[name].push_back(i);
        if (arabic && *arabic != name) cache().byName[*arabic].push_back(i);
    }
    cache().list = std::move(list);
}

// Calls `visit(index, folded name, folded Arabic name or null)` for each city of `list`; the kept
// list's names are folded already, any other list's are folded now.
template <typename Visit>
void eachFolded(const std::vector<CareCity>& list, Visit visit) {
    const Cache& c = cache();
    const bool kept = c.list && &list == &*c.list;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (kept) {
            const auto& f = c.folded[i];
            visit(i, f.first, f.second ? &*f.second : nullptr);
        } else {
            const std::string name = CareCities::fold(list[i].name);
            const auto arabic = foldedArabic(list[i]);
            visit(i, name, arabic ? &*arabic : nullptr);
        }
    }
}

std::string trimmedSpaces(const std::string& text) {
    return text::toUtf8(text::trimmedSpacesAndTabs(text::fromUtf8(text)));
}

}  // namespace

std::vector<CareCity> CareCities::parse(std::string_view source) {
    std::vector<CareCity> out;
    const std::string_view marker = "CITIES = [";
    const auto start = source.find(marker);
    if (start == std::string_view::npos) return out;
    const auto from = start + marker.size();
    const auto end = source.find("\n]", from);
    if (end == std::string_view::npos) return out;
    // ICU's matcher, bounded in time and stack: the list is read from an engine folder, and a
    // backtracking pattern of the standard library runs out of stack on a long line.
    static const text::IcuRegex entry(
        R"re(\("([^"]+)",\s*"([A-Z]{2})",\s*-?[0-9.]+,\s*-?[0-9.]+,\s*"[^"]+",\s*(?:"([^"]*)"|None)\))re");
    const icu::UnicodeString body = text::fromUtf8(source.substr(from, end - from));
    for (const text::RegexMatch& m : entry.findAll(body)) {
        CareCity city{text::toUtf8(m.group(body, 1)), text::toUtf8(m.group(body, 2)), std::nullopt};
        if (m.hasGroup(3)) city.arabic = text::toUtf8(m.group(body, 3));
        out.push_back(std::move(city));
    }
    return out;
}

void CareCities::setShippedEngine(std::optional<std::string> dir) {
    if (cache().shipped != dir) cache().list.reset();
    cache().shipped = std::move(dir);
}

const std::optional<std::string>& CareCities::shippedEngine() {
    return cache().shipped;
}

void CareCities::forgetCache() {
    cache().list.reset();
    cache().lastKnown.reset();
}

const std::vector<CareCity>& CareCities::shippedCities() {
    static const std::vector<CareCity> none;
    if (!cache().list) cities(cache().shipped);
    return cache().list ? *cache().list : none;
}

std::vector<CareCity> CareCities::cities(const std::optional<std::string>& engineDir) {
    const bool shipped = engineDir == cache().shipped;
    if (shipped && cache().list) return *cache().list;
    if (!engineDir) return {};
    std::ifstream in(*engineDir + "/bin/prayer.py", std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    if (!isValidUtf8(source)) return {};
    auto list = parse(source);
    if (shipped) keep(list);
    return list;
}

std::string CareCities::fold(std::string_view textIn) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkd = icu::Normalizer2::getNFKDInstance(status);
    icu::UnicodeString s = text::lowered(text::trimmedWhiteSpace(text::fromUtf8(textIn)));
    if (U_SUCCESS(status)) s = nfkd->normalize(s, status);
    icu::UnicodeString out;
    for (int32_t i = 0; i < s.length();) {
        UChar32 c = s.char32At(i);
        i += U16_LENGTH(c);
        if (u_getCombiningClass(c) != 0) continue;
        if (c == 0x0629) c = 0x0647;
        if (c == 0x0649) c = 0x064A;
        if (c == 0x0640 || c == '\'') continue;
        if (c == '-') c = ' ';
        out.append(c);
    }
    std::string utf8 = text::toUtf8(out);
    std::string joined;
    std::istringstream pieces(utf8);
    std::string piece;
    while (std::getline(pieces, piece, ' ')) {
        if (piece.empty()) continue;
        if (!joined.empty()) joined += ' ';
        joined += piece;
    }
    return joined;
}

std::optional<CareCity> CareCities::find(std::string_view textIn, const std::vector<CareCity>& list) {
    const std::string folded = fold(textIn);
    std::string name = folded;
    std::optional<std::string> code;
    if (const auto comma = folded.rfind(','); comma != std::string::npos) {
        name = trimmedSpaces(folded.substr(0, comma));
        code = trimmedSpaces(folded.substr(comma + 1));
    }
    const auto countryMatches = [&](std::size_t i) {
        std::string lower = list[i].country;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return std::tolower(c); });
        return !code || *code == lower;
    };
    if (const Cache& c = cache(); c.list && &list == &*c.list) {
        const auto named = c.byName.find(name);
        if (named == c.byName.end()) return std::nullopt;
        for (std::size_t i : named->second)
            if (countryMatches(i)) return list[i];
        return std::nullopt;
    }
    std::optional<CareCity> found;
    eachFolded(list, [&](std::size_t i, const std::string& folded, const std::string* arabic) {
        if (!found && (name == folded || (arabic && name == *arabic)) && countryMatches(i)) found = list[i];
    });
    return found;
}

std::optional<std::string> CareCities::knownCity(std::string_view text) {
    const auto& list = shippedCities();
    if (auto& last = cache().lastKnown; last && last->first == text) return last->second;
    const auto city = find(text, list);
    std::optional<std::string> known;
    if (city) known = city->name + ", " + city->country;
    if (cache().list && &list == &*cache().list) cache().lastKnown.emplace(std::string(text), known);
    return known;
}

std::string CareCities::cityWords(std::string_view textIn) {
    const std::string text(textIn);
    const auto comma = text.rfind(',');
    if (comma == std::string::npos) return text;
    const std::string code = trimmedSpaces(text.substr(comma + 1));
    if (code.size() != 2) return text;
    const icu::Locale region("", code.c_str());
    icu::UnicodeString name;
    region.getDisplayCountry(icu::Locale::getDefault(), name);
    const std::string words = text::toUtf8(name);
    // ICU answers the code itself when it knows no name for it.
    if (words.empty() || words == code) return text;
    return text.substr(0, comma) + ", " + words;
}

std::vector<CareCity> CareCities::search(std::string_view query, const std::vector<CareCity>& list,
                                         std::size_t limit) {
    const std::string q = fold(query);
    if (q.empty() || limit == 0) return {};
    std::vector<std::size_t> first, contains;
    const Cache& kept = cache();
    const bool isKept = kept.list && &list == &*kept.list;
    if (isKept && q.find('\n') == std::string::npos) {
        // One search per city over name and Arabic name together; the first hit is in the name
        // when there is one there, so only then is the Arabic name's start looked at apart.
        for (std::size_t i = 0; i < kept.joined.size(); ++i) {
            const std::string& joined = kept.joined[i];
            const std::size_t at = joined.find(q);
            if (at == std::string::npos) continue;
            const std::size_t n = kept.nameLength[i];
            bool starts = at == 0 || at == n + 1;
            if (!starts && at < n && joined.size() > n) starts = joined.compare(n + 1, q.size(), q) == 0;
            (starts ? first : contains).push_back(i);
        }
    } else {
        eachFolded(list, [&](std::size_t i, const std::string& name, const std::string* arabic) {
            if (name.rfind(q, 0) == 0 || (arabic && arabic->rfind(q, 0) == 0)) {
                first.push_back(i);
            } else if (name.find(q) != std::string::npos ||
                       (arabic && arabic->find(q) != std::string::npos)) {
                contains.push_back(i);
            }
        });
    }
    // Two equal cities fold alike, so they always land in the same group: no city shows twice
    // across the groups. Only as many as are shown are put in order.
    const bool keptList = isKept;
    auto ordered = [&](std::vector<std::size_t>& group, std::size_t wanted) {
        std::vector<std::pair<std::string_view, std::size_t>> keyed;
        std::vector<std::string> made;  // a list that is not kept is composed now
        if (!keptList) {
            made.reserve(group.size());
            for (std::size_t i : group) made.push_back(composed(list[i].name));
        }
        for (std::size_t k = 0; k < group.size(); ++k)
            keyed.emplace_back(
                keptList ? std::string_view(kept.composed[group[k]]) : std::string_view(made[k]), group[k]);
        // Code-point order of the composed names (UTF-8 byte order); equal names keep list order.
        const auto less = [](const auto& a, const auto& b) {
            return a.first < b.first || (a.first == b.first && a.second < b.second);
        };
        wanted = std::min(wanted, keyed.size());
        std::partial_sort(keyed.begin(), keyed.begin() + static_cast<std::ptrdiff_t>(wanted), keyed.end(),
                          less);
        group.resize(wanted);
        for (std::size_t k = 0; k < wanted; ++k) group[k] = keyed[k].second;
    };
    ordered(first, limit);
    if (first.size() < limit) {
        ordered(contains, limit - first.size());
        first.insert(first.end(), contains.begin(), contains.end());
    }
    std::vector<CareCity> out;
    for (std::size_t i : first) out.push_back(list[i]);
    return out;
}

}  // namespace velmor
