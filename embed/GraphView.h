#pragma once
// A graph file mapped read-only for searching, without the library's key table: opening it reads
// its headers and the level of every node, and a search touches only the nodes and vectors it
// walks. The library's own view reads every node's key to build that table, which for a question
// costs more than the walk. Files are the ones ANN saves; ANN::check vets them first.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shared/core/Status.h"

namespace velmor::embed {

class GraphView {
public:
    GraphView();
    ~GraphView();
    GraphView(const GraphView&) = delete;
    GraphView& operator=(const GraphView&) = delete;

    Status open(const std::string& path);
    // The keys present: nodes not removed.
    size_t size() const;
    // Links a node keeps on the upper levels, as the file says.
    size_t links() const;
    // Up to k keys, nearest first, with a search breadth of at least breadth; removed nodes are
    // never answered.
    std::optional<std::vector<uint64_t>> search(const int8_t* codes, size_t k, size_t breadth) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

}  // namespace velmor::embed
