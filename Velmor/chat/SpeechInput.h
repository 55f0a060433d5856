#pragma once
// What voice input needs of a speech recogniser: whether one is there at all, the person's
// permissions, and one listening session that reports loudness and words. Our own small seam:
// this system has no on-device recogniser, so the app's form says so (NoSpeechInput) and the
// state machine in VelmorVoice is driven by a fake in tests. Callbacks come on the main thread.

#include <functional>
#include <optional>
#include <string>

namespace velmor {

class SpeechInput {
public:
    virtual ~SpeechInput() = default;
    // Nothing when voice can work here, else the sentence why not (no prompt is shown then).
    virtual std::optional<std::string> unavailable() const = 0;
    // Asks for speech recognition and microphone access, in that order.
    virtual void authorize(std::function<void(bool speech, bool microphone)> done) = 0;
    // A recogniser for the locale that works on device, or the sentence why there is none.
    virtual std::optional<std::string> recognizerProblem(const std::string& locale) = 0;
    // Opens the microphone; the sentence when it cannot. `level` gets each buffer's loudness (RMS),
    // `result` the best words so far, whether they are final, and whether an error came.
    virtual std::optional<std::string> start(
        std::function<void(double loudness)> level,
        std::function<void(std::optional<std::string> words, bool final, bool error)> result) = 0;
    // Tells the recogniser the audio has ended (the microphone closes).
    virtual void endAudio() = 0;
    // Drops the session.
    virtual void cancel() = 0;
};

// This system's form: no recogniser, said plainly.
class NoSpeechInput final : public SpeechInput {
public:
    static constexpr const char* kSentence =
        "Voice input is not available on this system. Typing still works.";
    std::optional<std::string> unavailable() const override { return std::string(kSentence); }
    void authorize(std::function<void(bool, bool)> done) override { done(false, false); }
    std::optional<std::string> recognizerProblem(const std::string&) override {
        return std::string(kSentence);
    }
    std::optional<std::string> start(std::function<void(double)>,
                                     std::function<void(std::optional<std::string>, bool, bool)>) override {
        return std::string(kSentence);
    }
    void endAudio() override {}
    void cancel() override {}
};

}  // namespace velmor
