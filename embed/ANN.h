#pragma once
// One USearch index (cosine over DIM signed 8-bit codes, 64-bit keys, one vector per key) and
// every library call the tool makes to build, keep and check graphs; a search walks a saved one
// through GraphView. Errors come back as Status values. The library allows as
// many adding callers at once as reserve() was told; a viewed index is read-only.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/core/Status.h"

namespace velmor::embed {

// usearch("message") with quotes and backslashes inside the error's message escaped.
std::string printed(const Status& error);

class ANN {
public:
    ANN() = default;
    ~ANN();
    ANN(const ANN&) = delete;
    ANN& operator=(const ANN&) = delete;

    // usearch_init with the fixed options.
    Status make();
    // A plain file whose stored options are ours and whose length holds what its headers say.
    static Status check(const std::string& path);
    Status load(const std::string& path);
    Status view(const std::string& path);
    // Through a flushed temporary file beside the path, renamed into place, folder flushed.
    Status save(const std::string& path);
    size_t size() const;
    // Links a node keeps on the upper levels, as the index was made or its file says.
    size_t links() const;
    Status reserve(size_t capacity, size_t threads);
    bool contains(uint64_t key) const;
    Status remove(uint64_t key);
    Status add(uint64_t key, const int8_t* codes);
    // Up to k keys, nearest first, with a search breadth of at least breadth.
    std::optional<std::vector<uint64_t>> search(const int8_t* codes, size_t k, size_t breadth,
                                                Status* error = nullptr) const;

private:
    void* m_h = nullptr;
};

}  // namespace velmor::embed
