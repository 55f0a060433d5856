#pragma once
// The tool's process-wide numbers. Everything is fixed at compile time except ANN_FROM, which
// start-up reads once from VELMOR_EMBED_ANN_FROM (readAnnFrom) before any command runs.

#include <cstdint>

namespace velmor::embed {

constexpr int DIM = 384;                              // dimensions of every vector
constexpr int SEQ_SHAPES[] = {16, 32, 64, 128, 256};  // token lengths the model runs at
constexpr int MAX_TOKENS = 256;                       // the last shape: the longest token list
constexpr int BATCH = 1;                              // texts per model call
constexpr int BLOB_BYTES = DIM + 4;                   // a stored vector: float scale + DIM codes

// Graph shape: 32 links a node let a search of 96 candidates find the true 10 nearest (recall@10
// at least 0.97) on tightly bunched vectors, where 16 links needed 256 and the walk was most of a
// question's cost. Graphs of 16 links, from earlier versions, are searched 256 wide until the next
// index run builds them anew.
constexpr int ANN_LINKS = 32;
constexpr int ANN_EF_ADD = 128;
constexpr int ANN_EF_SEARCH = 96;
constexpr int ANN_EF_SEARCH_SPARSE = 256;
constexpr double ANN_STALE = 0.2;
constexpr int ANN_TAIL = 5000;
constexpr int ANN_GONE = 500;
constexpr int kAnnFromDefault = 20000;

// A store with fewer vectors than this has no graph.
inline int64_t ANN_FROM = kAnnFromDefault;

// Sets ANN_FROM from the environment: a whole decimal integer, else the default.
void readAnnFrom();

}  // namespace velmor::embed
