// The recogniser's plumbing without a recogniser: which model folder a locale finds, and the
// resampler that brings a microphone's rate to the recogniser's 16 kHz.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "platform/speech/Resampler.h"
#include "platform/speech/SpeechModel.h"
#include "tests/support/TempFolder.h"

namespace velmor {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
}

// A model folder as Debian lays one out: acoustic folder, language models (one a phone model), dictionary.
void model(const fs::path& folder, const std::string& name) {
    touch(folder / name / "mdef");
    touch(folder / (name + "-phone.lm.bin"));
    touch(folder / (name + ".lm.bin"));
    touch(folder / ("cmudict-" + name + ".dict"));
}

TEST(SpeechModel, ALocaleFindsItsLanguagesFolderInTheFirstRootThatHasOne) {
    test::TempFolder tmp;
    const fs::path own = fs::path(tmp.path()) / "own", system = fs::path(tmp.path()) / "system";
    model(system / "en-us", "en-us");
    model(own / "de", "de");
    touch(system / "fr-fr" / "fr-fr.lm.bin");  // no acoustic model, no dictionary: not a model
    const std::vector<std::string> roots{own.string(), system.string()};

    struct Case {
        std::string locale;
        std::optional<std::string> found;  // the locale identifier of the model found
    };
    for (const Case& c : std::vector<Case>{{"en_US", "en-US"},
                                           {"en-US", "en-US"},
                                           {"en_US.UTF-8", "en-US"},
                                           {"de_AT.UTF-8@euro", "de"},
                                           {"de", "de"},
                                           {"fr_FR", std::nullopt},
                                           {"en_GB", std::nullopt},
                                           {"C", std::nullopt},
                                           {"../en-us", std::nullopt},
                                           {"", std::nullopt}}) {
        const auto m = findSpeechModel(c.locale, roots);
        EXPECT_EQ(m ? std::optional(m->locale) : std::nullopt, c.found) << c.locale;
    }
    const auto en = *findSpeechModel("en_US", roots);
    EXPECT_EQ(en.acoustic, (system / "en-us" / "en-us").string());
    EXPECT_EQ(en.languageModel, (system / "en-us" / "en-us.lm.bin").string());  // not the phone model
    EXPECT_EQ(en.dictionary, (system / "en-us" / "cmudict-en-us.dict").string());

    // The person's own model of a language comes before the system's.
    model(own / "en-us", "en-us");
    EXPECT_EQ(findSpeechModel("en_US", roots)->acoustic, (own / "en-us" / "en-us").string());
}

double amplitude(const std::vector<float>& x, std::size_t from) {
    double peak = 0;
    for (std::size_t i = from; i < x.size(); ++i) peak = std::max(peak, std::abs(static_cast<double>(x[i])));
    return peak;
}

TEST(Resampler, KeepsSpeechAndTakesAwayWhatTheLowerRateCannotHold) {
    struct Case {
        int from;
        double hz;
        bool kept;
    };
    for (const Case& c : std::vector<Case>{{48000, 1000, true},
                                           {44100, 3000, true},
                                           {22050, 440, true},
                                           {8000, 1000, true},
                                           {16000, 2000, true},
                                           {48000, 12000, false},  // would fold back as 4 kHz
                                           {44100, 10000, false}}) {
        Resampler r(c.from, 16000);
        std::vector<float> out;
        // One second, in uneven blocks as a capture hands them.
        std::vector<float> block;
        const int sizes[] = {1024, 7, 333, 2048};
        for (int n = 0, s = 0; n < c.from; ++s) {
            block.clear();
            for (int i = 0; i < sizes[s % 4] && n < c.from; ++i, ++n)
                block.push_back(static_cast<float>(0.5 * std::sin(2 * M_PI * c.hz * n / c.from)));
            r.push(block.data(), static_cast<int>(block.size()), out);
        }
        // A second of input gives a second of output, less the filter's half width still held back.
        EXPECT_NEAR(static_cast<double>(out.size()), 16000, 80) << c.from;
        const double peak = amplitude(out, 1000);
        if (c.kept)
            EXPECT_NEAR(peak, 0.5, 0.03) << c.from << " Hz " << c.hz;
        else
            EXPECT_LT(peak, 0.02) << c.from << " Hz " << c.hz;
        if (c.kept) {
            // The tone's own frequency: zero crossings over the steady part.
            int crossings = 0;
            for (std::size_t i = 1001; i < out.size(); ++i) crossings += (out[i - 1] < 0) != (out[i] < 0);
            const double seconds = (out.size() - 1001) / 16000.0;
            EXPECT_NEAR(crossings / 2.0 / seconds, c.hz, c.hz * 0.01) << c.from;
        }
    }
}

}  // namespace
}  // namespace velmor
