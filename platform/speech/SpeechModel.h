#pragma once
// Where a language's PocketSphinx model lies. A model folder is named after its language ("en-us",
// or "de" for every German) and holds an acoustic model folder (the one with `mdef`), a language
// model (`*.lm.bin`, `*.lm` or `*.lm.DMP`, not a phone model) and a pronouncing dictionary
// (`*.dict`), as Debian's pocketsphinx-en-us lays out /usr/share/pocketsphinx/model/en-us.
// Reads only the folders' listings. Any thread.

#include <optional>
#include <string>
#include <vector>

namespace velmor {

struct SpeechModel {
    std::string locale;  // "en-US": the folder's name, its region in capitals
    std::string acoustic, languageModel, dictionary;
};

// The folder names tried for a locale, most specific first: "pt_BR.UTF-8" gives "pt-br", "pt".
std::vector<std::string> speechModelNames(const std::string& locale);

// The first complete model for `locale` in `roots`, searched in order.
std::optional<SpeechModel> findSpeechModel(const std::string& locale, const std::vector<std::string>& roots);

}  // namespace velmor
