#pragma once
// Writes the runner's day file, ".summary/day.json" below a data folder that the AI and the
// runner can also write: ".summary" is made when missing and must be a folder of the person's own,
// not a link; the file is replaced whole (a temporary file beside it, then a rename), never
// written through a link. Any thread.

#include <string>
#include <string_view>

#include "shared/core/Status.h"

namespace velmor {

Status writeDayFile(const std::string& dataFolder, std::string_view text);

}  // namespace velmor
