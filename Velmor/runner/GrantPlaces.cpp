#include "Velmor/runner/GrantPlaces.h"

#include "Velmor/folder/VelmorPlaces.h"

namespace velmor {

std::vector<VelmorGrants::Place> grantPlaces(const VelmorPlaces& places) {
    std::vector<VelmorGrants::Place> out;
    for (const auto& p : places.places())
        out.push_back({p.path, p.exists, p.kind == VelmorPlaces::Kind::Repo, places.grantedByUser(p.path)});
    return out;
}

}  // namespace velmor
