/*
 * Checks how a city list written as Python tuples is read and then searched by name, in Latin and
 * Arabic script. One sample text feeds most tests: parsed directly for the lookups, and written to
 * bin/prayer.py in a temporary folder for the reading of an engine's file. The shipped engine and
 * its kept list are shared by the whole process, so the last test depends on its order: set the
 * engine, read before the file exists, read it, change it, and clear the engine at the end.
 */
#include "Velmor/reminders/CareCities.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include <unicode/locid.h>

namespace velmor {
namespace {

// Twelve entries, of which "Broken" has a one-letter country code and drops out. The others cover
// an Arabic name that is None, one that is empty, and an entry running over two lines.
const char* kSource = R"(# prayer times
CITIES = [
    ("Ankara", "TR", 39.93, 32.86, "Europe/Istanbul", "أنقرة"),
    ("Bank", "GB", 51.5, -0.1, "Europe/London", None),
    ("Anchorage", "US", 61.2, -149.9, "America/Anchorage", ""),
    ("Cairo", "EG", 30.04,
        31.24, "Africa/Cairo", "القاهرة"),
    ("Broken", "E", 1.0, 1.0, "X/Y", None),
    ("São Paulo", "BR", -23.5, -46.6, "America/Sao_Paulo", "ساو باولو"),
    ("Mecca", "SA", 21.4, 39.8, "Asia/Riyadh", "مكة"),
    ("Abha", "SA", 18.2, 42.5, "Asia/Riyadh", "أبها"),
    ("Al Qahira", "EG", 30.0, 31.2, "Africa/Cairo", None),
    ("Sinai", "EG", 29.5, 33.8, "Africa/Cairo", "سيناء"),
    ("Qurayyat", "SA", 31.3, 37.3, "Asia/Riyadh", "القريات"),
    ("Mustafa", "TR", 40.0, 30.0, "Europe/Istanbul", "مصطفى"),
]
)";

TEST(CareCities, ParsesTheEngineList) {
    const auto list = CareCities::parse(kSource);
    ASSERT_EQ(list.size(), 11u) << "the one-letter code is skipped, its neighbours kept";
    EXPECT_EQ(list[0], (CareCity{"Ankara", "TR", std::string("أنقرة")}));
    // None and "" stay apart: the first is no Arabic name, the second an empty one.
    EXPECT_EQ(list[1].arabic, std::nullopt);
    EXPECT_EQ(list[2].arabic, std::optional<std::string>(""));
    EXPECT_EQ(list[3].name, "Cairo") << "line breaks after a comma";
    // The second text holds a whole entry but no closing bracket, and still gives nothing: an
    // unfinished list is refused entirely.
    for (const char* bad : {"", "CITIES = [\n(\"A\", \"AA\", 1, 1, \"z\", None)", "CITIES=[\n]", "no list"})
        EXPECT_TRUE(CareCities::parse(bad).empty()) << bad;
}

// The list is read from an engine folder: an entry a mebibyte long is taken or skipped like a
// short one, and the entries after it are still read.
TEST(CareCities, AMebibyteLineIsReadLikeAShortOne) {
    const std::string big(1u << 20, 'a');
    // The first long name is a complete entry. The second never closes its quote before the line
    // ends, so it is skipped, and Bank after it must still be found.
    const std::string source = "CITIES = [\n    (\"" + big +
                               "\", \"TR\", 1.0, 2.0, \"Europe/Istanbul\", None),\n" + "    (\"" + big +
                               "\n    (\"Bank\", \"GB\", 51.5, -0.1, \"Europe/London\", None),\n]\n";
    const auto list = CareCities::parse(source);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].name, big);
    EXPECT_EQ(list[1].name, "Bank");
}

TEST(CareCities, FoldsAndFinds) {
    // Folding trims, lowers case, drops accents and apostrophes, turns a hyphen into a space and
    // makes a run of spaces one. Blank text folds to nothing.
    EXPECT_EQ(CareCities::fold("  Al-Qahira  "), "al qahira");
    EXPECT_EQ(CareCities::fold("São  Paulo"), "sao paulo");
    EXPECT_EQ(CareCities::fold("N'Djamena"), "ndjamena");
    EXPECT_EQ(CareCities::fold("   "), "");
    const auto list = CareCities::parse(kSource);
    // A country after the comma must match, so "Cairo, XX" finds nothing, and neither does a comma
    // with no code behind it.
    struct Case {
        const char* text;
        const char* want;  // name, or null for none
    } cases[] = {
        {"Cairo, EG", "Cairo"},
        {"cairo,eg", "Cairo"},
        {"CAIRO", "Cairo"},
        {"Cairo, XX", nullptr},
        {"Cairo,", nullptr},
        {"القاهره", "Cairo"},     // heh for teh marbuta
        {"القاهـــرة", "Cairo"},  // tatweel
        {"مكّة", "Mecca"},         // shadda
        {"ابها", "Abha"},         // hamza under alef
        {"مصطفي", "Mustafa"},     // yeh for alef maksura
        {"sao paulo, br", "São Paulo"},
        {"al-qahira", "Al Qahira"},
        {"Atlantis", nullptr},
    };
    for (const auto& c : cases) {
        const auto got = CareCities::find(c.text, list);
        if (c.want) {
            ASSERT_TRUE(got) << c.text;
            EXPECT_EQ(got->name, c.want) << c.text;
        } else {
            EXPECT_FALSE(got) << c.text;
        }
    }
}

TEST(CareCities, RanksBeginningsFirstAndCuts) {
    const auto list = CareCities::parse(kSource);
    auto names = [](const std::vector<CareCity>& cities) {
        std::vector<std::string> out;
        for (const auto& c : cities) out.push_back(c.name);
        return out;
    };
    // Anchorage and Ankara begin with "an" and come in alphabetical order, though the source lists
    // Ankara first. Bank only contains it and follows.
    EXPECT_EQ(names(CareCities::search("an", list, 6)),
              (std::vector<std::string>{"Anchorage", "Ankara", "Bank"}));
    EXPECT_EQ(names(CareCities::search("sao", list, 6)), (std::vector<std::string>{"São Paulo"}));
    EXPECT_EQ(CareCities::search("a", list, 2).size(), 2u);
    EXPECT_TRUE(CareCities::search("a", list, 0).empty());
    // Text that folds to nothing matches no city, rather than all of them.
    EXPECT_TRUE(CareCities::search("  ", list, 6).empty());
    EXPECT_EQ(names(CareCities::search("القاهر", list, 6)), (std::vector<std::string>{"Cairo"}));
}

TEST(CareCities, ReadsTheShippedListOnceAndWordsCountries) {
    QTemporaryDir dir;
    const std::string engine = dir.path().toStdString();
    std::filesystem::create_directories(engine + "/bin");
    CareCities::setShippedEngine(engine);
    // Had this empty result been kept, the read after the file is written would still find
    // nothing.
    EXPECT_TRUE(CareCities::cities(engine).empty()) << "missing file: nothing, not kept";
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // next line reads it.
    std::ofstream(engine + "/bin/prayer.py") << kSource;
    EXPECT_EQ(CareCities::cities(engine).size(), 11u);
    std::ofstream(engine + "/bin/prayer.py") << "CITIES = [\n]";
    EXPECT_EQ(CareCities::cities(engine).size(), 11u) << "read once per run";
    EXPECT_EQ(CareCities::knownCity("cairo"), std::optional<std::string>("Cairo, EG"));
    // The kept list's names are folded once; the answers are those of any copy of the list.
    for (const char* q : {"an", "القاهره", "sao", "a"}) {
        EXPECT_EQ(CareCities::search(q, CareCities::shippedCities(), 6),
                  CareCities::search(q, CareCities::parse(kSource), 6))
            << q;
        EXPECT_EQ(CareCities::find(q, CareCities::shippedCities()),
                  CareCities::find(q, CareCities::parse(kSource)))
            << q;
    }
    EXPECT_EQ(CareCities::knownCity("Nowhere"), std::nullopt);

    QTemporaryDir other;
    std::filesystem::create_directories(other.path().toStdString() + "/bin");
    // These bytes are not valid UTF-8, and the file gives an empty list. The kept list of the
    // shipped engine must not answer for this other folder.
    std::ofstream(other.path().toStdString() + "/bin/prayer.py") << "\xff\xfe not text";
    EXPECT_TRUE(CareCities::cities(other.path().toStdString()).empty());
    // Clears the process-wide engine, so nothing later refers to the temporary folder.
    CareCities::setShippedEngine(std::nullopt);
    EXPECT_TRUE(CareCities::cities(std::nullopt).empty());

    UErrorCode status = U_ZERO_ERROR;
    // ICU's default locale holds for the whole process and decides the language of country names,
    // so it is saved here and put back below.
    const icu::Locale before = icu::Locale::getDefault();
    icu::Locale::setDefault(icu::Locale("en_GB"), status);
    EXPECT_EQ(CareCities::cityWords("Cairo, EG"), "Cairo, Egypt");
    EXPECT_EQ(CareCities::cityWords("Cairo"), "Cairo");
    // Only a two-letter code is worded; a text with no code or a longer one comes back unchanged.
    EXPECT_EQ(CareCities::cityWords("Cairo, EGY"), "Cairo, EGY");
    icu::Locale::setDefault(before, status);
}

}  // namespace
}  // namespace velmor
