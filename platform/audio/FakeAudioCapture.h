#pragma once
// Test double: an input of the format the test sets, which plays the buffers the test feeds through
// the tap on the calling thread, and a start that fails when the test says so.

#include <vector>

#include "platform/audio/AudioCapture.h"

namespace velmor {

class FakeAudioCapture : public AudioCapture {
public:
    struct Script {
        AudioFormat format{1, 16000};
        std::optional<std::string> startError;
        int starts = 0, stops = 0;
        bool running = false;
        int tapFrames = 0;
        Tap tap;
    };

    explicit FakeAudioCapture(std::shared_ptr<Script> script) : m_script(std::move(script)) {}
    ~FakeAudioCapture() override { stop(); }

    AudioFormat inputFormat() override { return m_script->format; }
    void installTap(int frames, Tap tap) override {
        m_script->tapFrames = frames;
        m_script->tap = std::move(tap);
    }
    void removeTap() override { m_script->tap = nullptr; }
    std::optional<std::string> start() override {
        ++m_script->starts;
        if (m_script->startError) return m_script->startError;
        m_script->running = true;
        return std::nullopt;
    }
    void stop() override {
        if (!m_script->running) return;
        m_script->running = false;
        ++m_script->stops;
    }

    // Plays mono samples through the tap, as the running input would.
    static void play(Script& script, const std::vector<float>& samples) {
        if (!script.running || !script.tap) return;
        script.tap(
            AudioBuffer{samples.data(), static_cast<int>(samples.size()), 1, script.format.sampleRate});
    }

private:
    std::shared_ptr<Script> m_script;
};

}  // namespace velmor
