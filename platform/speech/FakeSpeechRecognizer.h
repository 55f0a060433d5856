#pragma once
// Test double: a recogniser whose results the test hands out, on the test's thread, through the
// handler of the task it started last; it counts the audio and the ends it was given.

#include "platform/speech/SpeechRecognizer.h"

namespace velmor {

class FakeSpeechRecognizer : public SpeechRecognizer {
public:
    struct Request final : SpeechRequest {
        int buffers = 0;
        bool ended = false;
        void append(const AudioBuffer&) override { ++buffers; }
        void endAudio() override { ended = true; }
    };
    struct Task final : SpeechTask {
        FakeSpeechRecognizer* owner;
        explicit Task(FakeSpeechRecognizer* o) : owner(o) {}
        void cancel() override {
            if (owner->m_task == this) ++owner->cancels;
            if (owner->m_task == this) owner->m_task = nullptr;
        }
        ~Task() override { cancel(); }
    };

    explicit FakeSpeechRecognizer(std::string locale = "en-US") : m_locale(std::move(locale)) {}

    std::string localeIdentifier() const override { return m_locale; }
    std::shared_ptr<SpeechRequest> makeRequest() override {
        lastRequest = std::make_shared<Request>();
        return lastRequest;
    }
    std::unique_ptr<SpeechTask> recognize(std::shared_ptr<SpeechRequest>, Handler handler) override {
        m_handler = std::move(handler);
        auto task = std::make_unique<Task>(this);
        m_task = task.get();
        return task;
    }

    // Hands a result to the running task; false when none runs (it was cancelled or never started).
    bool give(const SpeechResult& result) {
        if (!m_task || !m_handler) return false;
        m_handler(result);
        return true;
    }

    std::shared_ptr<Request> lastRequest;
    int cancels = 0;

private:
    std::string m_locale;
    Handler m_handler;
    Task* m_task = nullptr;
};

}  // namespace velmor
