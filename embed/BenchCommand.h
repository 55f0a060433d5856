#pragma once
// The bench command: builds a store of n synthetic clustered vectors in a private work folder,
// times the graph build, edits, a re-add, a bulk append and searches against the exact scan, checks
// that the graph stays right through all of it and through a damaged file and an open cache folder,
// and prints one JSON line. Uses no model; the same arguments give the same data.

namespace velmor::embed {

void cmdBench(long long n, unsigned threads, long long queries);

}  // namespace velmor::embed
