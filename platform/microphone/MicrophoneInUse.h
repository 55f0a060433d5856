#pragma once
// Whether some program records from the microphone now, taken as a call in progress. The sound
// server (PulseAudio, or PipeWire's PulseAudio service) is asked whether its default input runs for
// any program, Velmor's own voice input included; a program that records from a sound card itself
// shows as an ALSA capture substream whose status reads "state: RUNNING". False when neither tells.
// Any thread; the sound server gets at most half a second to answer.

#include <optional>
#include <string>

namespace velmor {

bool microphoneInUse();

// The sound server's default input is running; none when no server answers (it is never started).
std::optional<bool> soundServerInputRunning();

// A capture substream of a sound card runs; `asoundRoot` is /proc/asound outside tests.
bool alsaCaptureRunning(const std::string& asoundRoot = "/proc/asound");

}  // namespace velmor
