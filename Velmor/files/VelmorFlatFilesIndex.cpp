#include "Velmor/files/VelmorFlatFilesIndex.h"

#include <QString>
#include <algorithm>
#include <map>
#include <utility>

namespace velmor {
namespace {

// Goes through QString so that letters beyond ASCII are lowered too. Query and field must both
// pass through here, or the byte search in matches would miss them.
std::string flatLower(const std::string& text) {
    return QString::fromStdString(text).toLower().toStdString();
}

// Spaces and tabs only: a line break in the query stays part of it.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// `query` must already be trimmed and lower case; only the fields are lowered here. An absent
// optional field never matches.
bool matches(const VelmorFlatFilesIndex::File& file, const std::string& query) {
    const auto has = [&query](const std::string& field) {
        return flatLower(field).find(query) != std::string::npos;
    };
    const auto hasOpt = [&has](const std::optional<std::string>& field) { return field && has(*field); };
    return hasOpt(file.title) || hasOpt(file.summary) || has(file.path) || hasOpt(file.statusWords) ||
           has(VelmorFlatFilesIndex::projectKey(file)) || has(VelmorFlatFilesIndex::typeKey(file));
}

}  // namespace

std::string VelmorFlatFilesIndex::projectKey(const File& file) {
    if (file.project) return *file.project;
    if (file.repo) return *file.repo;
    return "yours";
}

std::string VelmorFlatFilesIndex::typeKey(const File& file) {
    return file.type ? *file.type : "file";
}

std::vector<std::string> VelmorFlatFilesIndex::values(const std::vector<File>& files, const Key& key) {
    std::map<std::string, std::size_t> counts;
    // A key seen for the first time starts at zero, so this counts it as one.
    for (const File& f : files) ++counts[key(f)];
    std::vector<std::pair<std::string, std::size_t>> byCount(counts.begin(), counts.end());
    // The map gives code-point order; a stable sort by count keeps it among equal counts.
    std::stable_sort(byCount.begin(), byCount.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    std::vector<std::string> out;
    out.reserve(byCount.size());
    for (auto& [value, n] : byCount) out.push_back(value);
    return out;
}

std::vector<VelmorFlatFilesIndex::File> VelmorFlatFilesIndex::filter(const std::vector<File>& files,
                                                                     const std::set<std::string>& projects,
                                                                     const std::set<std::string>& types,
                                                                     const std::string& query) {
    const std::string q = flatLower(trimmed(query));
    std::vector<File> kept;
    for (const File& f : files) {
        // An empty set means no restriction on that facet, not that nothing passes.
        if (!projects.empty() && !projects.count(projectKey(f))) continue;
        if (!types.empty() && !types.count(typeKey(f))) continue;
        if (!q.empty() && !matches(f, q)) continue;
        kept.push_back(f);
    }
    std::stable_sort(kept.begin(), kept.end(), [](const File& a, const File& b) {
        // The order is by text, so it is newest first only for dates whose text sorts in time
        // order, year first. A missing date becomes empty text, which is below all other text and
        // so goes last.
        return a.date.value_or(std::string()) > b.date.value_or(std::string());
    });
    return kept;
}

std::string VelmorFlatFilesIndex::facts(const File& file) {
    std::string out = projectKey(file) + " \u00B7 " + typeKey(file);
    if (file.readOnly.value_or(false)) out += " \u00B7 read only";
    return out;
}

}  // namespace velmor
