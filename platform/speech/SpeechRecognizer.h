#pragma once
// Speech recognised on this computer, never by a server: a recogniser for one language, the request
// that takes a session's audio, and the task that recognises it on the recogniser's own thread.
// Our own seam over PocketSphinx; voice input's tests drive a fake instead.
// The recogniser, its requests and tasks are made on the main thread; a request takes audio on any
// one thread (the capture's); a task's handler runs on the recogniser's thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/audio/AudioCapture.h"

namespace velmor {

// What a task has recognised so far. `final` comes once, after the request's audio ended.
struct SpeechResult {
    std::optional<std::string> text;  // the best words so far; none before any
    bool final = false;
    std::optional<std::string> error;  // the task stopped; no result follows
};

class SpeechRequest {
public:
    virtual ~SpeechRequest() = default;
    // Queues a buffer of any rate and channel count; cheap, never waits on recognition.
    virtual void append(const AudioBuffer& buffer) = 0;
    // No more audio comes: what is queued is recognised and the final result follows.
    virtual void endAudio() = 0;
};

class SpeechTask {
public:
    virtual ~SpeechTask() = default;
    // Once this returns the handler is not called again.
    virtual void cancel() = 0;
};

class SpeechRecognizer {
public:
    using Handler = std::function<void(const SpeechResult&)>;

    virtual ~SpeechRecognizer() = default;
    // The language it recognises, as "en-US".
    virtual std::string localeIdentifier() const = 0;
    virtual std::shared_ptr<SpeechRequest> makeRequest() = 0;
    // Recognises the request's audio as it comes; `handler` runs on the recogniser's thread.
    virtual std::unique_ptr<SpeechTask> recognize(std::shared_ptr<SpeechRequest> request,
                                                  Handler handler) = 0;
};

// The folders searched for a language's model, in order: the person's own
// ($XDG_DATA_HOME/velmor/speech), then pocketsphinx/model under each of $XDG_DATA_DIRS.
std::vector<std::string> speechModelRoots();

// A recogniser for `locale` ("de_DE", "en-US", "pt_BR.UTF-8") where a model for it is installed in
// one of `roots`; none where there is none. Loads nothing yet: the model loads on the recogniser's
// thread when the first task starts.
std::shared_ptr<SpeechRecognizer> makeSpeechRecognizer(const std::string& locale,
                                                       const std::vector<std::string>& roots);

}  // namespace velmor
