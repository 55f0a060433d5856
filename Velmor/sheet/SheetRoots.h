#pragma once
// What the sheet reads of the user's folder and the project places: the data-folder root, the
// folder of a listed repo, the scanned repos in list order, and a listed place that exists but
// lacks its grant. The shell fills it; an empty function reads as "none".

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Velmor/folder/VelmorPlaces.h"

namespace velmor {

struct SheetRoots {
    std::function<std::optional<std::string>()> dataRoot;
    std::function<std::optional<std::string>(const std::string& name)> repoPath;
    std::function<std::vector<VelmorPlaces::Repo>()> repos;
    std::function<std::optional<VelmorPlaces::Place>(const std::optional<std::string>& repo)> ungrantedPlace;

    std::optional<std::string> data() const { return dataRoot ? dataRoot() : std::nullopt; }
};

}  // namespace velmor
