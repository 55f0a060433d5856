#pragma once
// The cache folder that holds graph files: where it is, whether it may be trusted, how a store's
// files are named, and the pruning of files no store needs any more. Files are named
// <stem>-<generation>.usearch, a save in progress adds ".XXXXXX", and <stem>.path names the store.

#include <cstdint>
#include <optional>
#include <string>

namespace velmor::embed {

// VELMOR_EMBED_CACHE when set and not empty; else $XDG_CACHE_HOME/velmor/vectors, with
// $HOME/.cache when XDG_CACHE_HOME is unset, empty or relative.
std::string cacheDir();
// The cache folder and the folder above it: real folders (no link), owned by this user, written
// by nobody else. With create, each missing one is made with mode 0700 (one level each).
bool cacheTrusted(bool create);
// FNV-1a 64 of realPath(dbPath), 16 lower-case hex digits.
std::string graphStem(const std::string& dbPath);
std::string graphPath(const std::string& dbPath, uint64_t generation);
// lstat succeeds and it is a regular file.
bool plainFile(const std::string& path);
// The 16-character stem when the name is one the program makes, else nothing.
std::optional<std::string> ours(const std::string& name);
// Removes this store's graph files other than keep, and every file of stores that are gone.
void pruneGraphs(const std::string& dbPath, const std::optional<std::string>& keep);

}  // namespace velmor::embed
