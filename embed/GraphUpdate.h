#pragma once
// Keeps a store's graph in step with its vectors: none for a small store; for a large one the
// current graph kept, updated in place or built anew, saved under a new generation and recorded in
// one short transaction that first checks nobody changed it. Answers one JSON value as text. The
// caller holds the store's index lock.

#include <string>

#include "embed/DB.h"

namespace velmor::embed {

std::string annUpdate(DB& db, const std::string& dbPath, unsigned threads);

constexpr const char* kDeferredAnswer =
    "{\"graph\": \"deferred\", \"error\": \"the index file stayed locked or changed; the next run tries "
    "again\"}";

}  // namespace velmor::embed
