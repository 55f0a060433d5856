#pragma once
// The name of the folder in the person's home where the AI works when a turn names no project
// folder: each life's own folder and background work's folders lie inside it. The person knows it
// by this name, whatever sub-folder a run works in.

namespace velmor {

inline constexpr const char* kScratchFolderName = "Velmor Scratch";

}  // namespace velmor
