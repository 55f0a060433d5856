#pragma once
// Whether some program records from a sound card now, taken as a call in progress: any ALSA
// capture substream whose status reads "state: RUNNING". False when nothing can be read. Any thread.

#include <string>

namespace velmor {

// `asoundRoot` is /proc/asound outside tests.
bool microphoneInUse(const std::string& asoundRoot = "/proc/asound");

}  // namespace velmor
