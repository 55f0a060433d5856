/*
 * Turns a locale into candidate folder names and looks for each under the roots until one folder
 * yields a complete model. speechModelNames normalises the locale, findSpeechModel joins each name
 * to each root, and modelIn inspects that folder and fills in the paths. No state is kept between
 * calls, so each search reads the disk afresh.
 */
#include "platform/speech/SpeechModel.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace velmor {
namespace {

namespace fs = std::filesystem;

bool endsWith(const std::string& s, const std::string& end) {
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A folder that is missing or cannot be opened gives an empty list. Directory order is
// unspecified, so sorting keeps the picks below repeatable.
std::vector<fs::path> sortedEntries(const fs::path& folder) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

bool isFile(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::optional<SpeechModel> modelIn(const fs::path& folder, const std::string& name) {
    SpeechModel m;
    const auto entries = sortedEntries(folder);
    for (const auto& p : entries) {
        std::error_code ec;
        if (fs::is_directory(p, ec) && isFile(p / "mdef")) {
            m.acoustic = p.string();
            break;
        }
    }
    // The language's own file first ("en-us.lm.bin", "cmudict-en-us.dict"), else the first there is.
    auto pick = [&](const std::vector<std::string>& ends, const std::vector<std::string>& preferred) {
        for (const auto& want : preferred)
            if (isFile(folder / want)) return (folder / want).string();
        for (const auto& p : entries) {
            const std::string file = p.filename().string();
            if (file.find("-phone") != std::string::npos || !isFile(p)) continue;
            // The order of `ends` does not rank files: the first path in sorted order with any of
            // them wins, so "a.lm" beats "b.lm.bin".
            for (const auto& end : ends)
                if (endsWith(file, end)) return p.string();
        }
        return std::string();
    };
    m.languageModel = pick({".lm.bin", ".lm", ".lm.DMP"}, {name + ".lm.bin", name + ".lm", name + ".lm.DMP"});
    m.dictionary = pick({".dict"}, {"cmudict-" + name + ".dict", name + ".dict"});
    // One missing part rejects the whole folder, and the search moves on to the next.
    if (m.acoustic.empty() || m.languageModel.empty() || m.dictionary.empty()) return std::nullopt;
    const auto dash = name.find('-');
    m.locale = name;
    if (dash != std::string::npos)
        std::transform(m.locale.begin() + dash, m.locale.end(), m.locale.begin() + dash,
                       [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return m;
}

}  // namespace

std::vector<std::string> speechModelNames(const std::string& locale) {
    // "de_DE@euro" is cut to "de_DE", then becomes "de-de", which yields "de-de" and "de".
    std::string tag = locale.substr(0, locale.find_first_of(".@"));
    for (char& c : tag) c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Only letters and dashes: a locale never names a folder outside the roots.
    if (tag.empty() || !std::all_of(tag.begin(), tag.end(), [](char c) {
            return std::isalpha(static_cast<unsigned char>(c)) || c == '-';
        }))
        return {};
    std::vector<std::string> names{tag};
    // A leading dash adds no second name: it would be empty and point at the root itself.
    if (const auto dash = tag.find('-'); dash != std::string::npos && dash > 0)
        names.push_back(tag.substr(0, dash));
    return names;
}

std::optional<SpeechModel> findSpeechModel(const std::string& locale, const std::vector<std::string>& roots) {
    // Names are the outer loop, so "pt-br" in the last root beats "pt" in the first.
    for (const auto& name : speechModelNames(locale))
        for (const auto& root : roots)
            if (auto m = modelIn(fs::path(root) / name, name)) return m;
    return std::nullopt;
}

}  // namespace velmor
