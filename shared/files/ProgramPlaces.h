#pragma once
// Where this program and the package's data are. An installed program lives in <root>/lib/velmor
// with the data in <root>/share/velmor; a build tree keeps bin/ beside share/velmor. Both are found
// from the program's own place, never from a fixed /usr, so a package unpacked under another root
// runs whole from there. Any thread.

#include <optional>
#include <string>

namespace velmor {

inline constexpr const char* kResourcesVariable = "VELMOR_RESOURCES";

// This program's file as the kernel knows it, without the " (deleted)" an upgrade leaves on a
// program replaced while it runs; empty when unknown.
std::string ownProgram();
// A /proc/<pid>/exe link's text without that " (deleted)" mark.
std::string withoutDeletedMark(std::string exeLink);
// /proc/self/exe's text as it is, the mark included; empty when unknown.
std::string ownProgramLink();
// The folder of ownProgram(); empty when unknown.
std::string ownFolder();
// The package's data folder, resolved: the first of $VELMOR_RESOURCES (when set and not empty),
// <own>/../../share/velmor (installed) and <own>/../share/velmor (build tree) that holds runner/.
std::optional<std::string> packageData();
// packageData() for a program in `folder` with `named` as $VELMOR_RESOURCES; for tests.
std::optional<std::string> packageDataFor(const std::string& folder, const std::string& named);

}  // namespace velmor
