#include "Velmor/runner/GrantPlaces.h"

#include "Velmor/folder/VelmorFolder.h"
#include "Velmor/folder/VelmorPlaces.h"

namespace velmor {

VelmorGrants::Folder grantFolder(const VelmorFolder& folder) {
    return {folder.top(), folder.data(), folder.isDemo()};
}

std::vector<VelmorGrants::Place> grantPlaces(const VelmorPlaces& places) {
    std::vector<VelmorGrants::Place> out;
    for (const auto& p : places.places())
        out.push_back({p.path, p.exists, p.kind == VelmorPlaces::Kind::Repo, places.grantedByUser(p.path)});
    return out;
}

void followPlaces(VelmorGrants& grants, const VelmorPlaces& places) {
    // Every change of the user's grants ends in a reload, and every reload in a new revision; a new
    // list is announced first, and what hears it may start a run at once.
    auto take = [&grants, &places] { grants.setPlaces(grantPlaces(places)); };
    QObject::connect(&places, &VelmorPlaces::placesChanged, &places, take);
    QObject::connect(&places, &VelmorPlaces::revisionChanged, &places, take);
    take();
}

}  // namespace velmor
