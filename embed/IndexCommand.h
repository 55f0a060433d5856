#pragma once
// The index command: gives every section without a vector one, sweeps vectors of gone sections
// when the engine's meta table allows it, then brings the graph up to date. At most one run per
// store, kept apart by a flock on "<store>-embed.lock".

#include <string>

namespace velmor::embed {

void cmdIndex(const std::string& dbPath, bool fast);

}  // namespace velmor::embed
