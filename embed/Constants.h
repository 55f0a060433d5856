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

// Graph shape: 32 links a node, searched 80 wide. On the model's vectors of short texts that finds
// the exact scan's 10 nearest with recall@10 0.97 by ids, 0.98 to 0.99 when a section tied with the
// tenth counts as found; 64 wide gave 0.96 and 0.97 to 0.98, 48 wide 0.93 to 0.95 and 0.96, and 96
// no more than 80. On bunched random vectors any breadth from 20 on finds all that the codes can
// tell apart. The walk is most of a question's cost and grows with the breadth (at 96 about three
// times the walk at 20). With 16 links the same recall needed 96 or more. Graphs of 16 links, from
// earlier versions, are searched 256 wide until the next index run builds them anew.
constexpr int ANN_LINKS = 32;
constexpr int ANN_EF_ADD = 128;
constexpr int ANN_EF_SEARCH = 80;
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
