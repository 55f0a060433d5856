#pragma once
// What the guard book needs of the safety copies: one copy of a folder per turn, made before the
// turn's first write into it. The store itself (velmor_helper/snapshot) also undoes a turn; the
// book works without one.

#include <string>

#include "shared/core/Status.h"

namespace velmor {

class SnapshotStore {
public:
    virtual ~SnapshotStore() = default;
    // Makes (or finds) the turn's copy of `project`. A failure's message is the sentence for the
    // person, e.g. "Velmor's safety copy folder must be outside the project."
    virtual Status capture(const std::string& turn, const std::string& project) = 0;
};

}  // namespace velmor
