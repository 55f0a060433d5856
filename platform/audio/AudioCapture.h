#pragma once
// The desktop's microphone as voice input needs it: the default input's format, a tap that is handed
// each buffer of samples, start and stop. Our own seam over the sound server (Qt Multimedia over
// PulseAudio or PipeWire); voice input's tests drive a fake instead.
// Made, started and stopped on the main thread; the tap runs on the capture's own thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace velmor {

struct AudioFormat {
    int channels = 0;  // none: there is no input
    int sampleRate = 0;
};

// One buffer of samples from -1 to 1, channels interleaved; valid only during the tap's call.
struct AudioBuffer {
    const float* samples = nullptr;
    int frames = 0;
    int channels = 0;
    int sampleRate = 0;
};

class AudioCapture {
public:
    using Tap = std::function<void(const AudioBuffer&)>;

    virtual ~AudioCapture() = default;
    // The default input's format; no channels when there is no input at all.
    virtual AudioFormat inputFormat() = 0;
    // Hands the tap buffers of `frames` frames, on the capture's thread, once started.
    virtual void installTap(int frames, Tap tap) = 0;
    // Once this returns the tap is not called again.
    virtual void removeTap() = 0;
    // Opens the default input; the reason when it cannot.
    virtual std::optional<std::string> start() = 0;
    // Closes the input; nothing when it is not open.
    virtual void stop() = 0;
};

// A capture of the session's sound server. It reaches the server only when asked for a format.
std::unique_ptr<AudioCapture> makeAudioCapture();

}  // namespace velmor
