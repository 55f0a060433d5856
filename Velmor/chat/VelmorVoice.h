#pragma once
// The app's one voice input: while a button is held (or latched) it listens to the microphone,
// recognises speech on this computer only, and writes the words live into one field, the chat draft
// or a field a caller names; on release it may send the chat draft. It publishes a phase (idle,
// asking, listening, or unavailable with a sentence) and a smoothed input level from 0 to 1.
// Main thread only; every change is published with changed(). The capture's buffers and the
// recogniser's results come on their own threads and are handed here one number or one result at
// a time.

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "Velmor/core/Clock.h"

namespace velmor {

class AudioCapture;
class ChatComposerState;
class SpeechRecognizer;
class SpeechRequest;
class SpeechTask;
struct SpeechResult;

class VelmorVoice : public QObject {
    Q_OBJECT
public:
    enum class Phase { Idle, Asking, Listening, Unavailable };

    struct Target {
        std::string key;
        std::function<std::string()> get;
        std::function<void(const std::string&)> set;
    };

    static constexpr double kFinishAfterRelease = 0.6;
    static constexpr int kTapFrames = 1024;
    static constexpr const char* kNoMicrophone = "No microphone found. Typing still works.";
    static constexpr const char* kCouldNotStart = "The microphone could not start: ";

    struct Deps {
        ChatComposerState* composer = nullptr;  // the chat draft
        Clock* clock = nullptr;
        // The person's language now, as "en_US".
        std::function<std::string()> locale;
        // A recogniser for a locale whose model is installed, else none.
        std::function<std::shared_ptr<SpeechRecognizer>(const std::string& locale)> recognizer;
        // A new audio engine over the default input.
        std::function<std::unique_ptr<AudioCapture>()> capture;
        // Sends the chat draft as a chat turn, or queues it while an answer runs (the composer
        // model's send, with its refusals).
        std::function<void()> sendDraft;
        std::function<void(const std::string&)> log;
    };

    explicit VelmorVoice(Deps deps, QObject* parent = nullptr);
    ~VelmorVoice() override;

    Phase phase() const { return m_phase; }
    // Why the last attempt could not listen, while unavailable.
    const std::string& sentence() const { return m_sentence; }
    double level() const { return m_level; }
    const std::string& heard() const { return m_heard; }
    const std::optional<std::string>& targetKey() const { return m_targetKey; }

    void begin(std::optional<Target> target);
    void end(bool send);

    // The package that holds the one model this system packages, English.
    static constexpr const char* kEnglishModel = "pocketsphinx-en-us";
    // Why voice cannot listen for `locale` ("de_DE", "C"): its language in words and what to install.
    static std::string noModelSentence(const std::string& locale);
    // The recogniser for `locale`, else for "en-US", else the sentence why there is none.
    static std::variant<std::shared_ptr<SpeechRecognizer>, std::string> onDeviceRecognizer(
        const std::function<std::shared_ptr<SpeechRecognizer>(const std::string&)>& make,
        const std::string& locale);
    // The level's next value after a buffer of this loudness (root mean square).
    static double nextLevel(double level, double loudness);
    // The root mean square of the first channel; 0 for no samples.
    static double loudness(const float* interleaved, int frames, int channels);

signals:
    void changed();
    // Release sent the chat draft: `words` are what went out, so the composer can show them and
    // offer to take them back while the answer runs.
    void sentByVoice(const std::string& words);
    // The level moved; sent on its own, about forty times a second while listening, so that views
    // redraw only the glow.
    void levelChanged();

private:
    void askAndStart();
    void start(std::shared_ptr<SpeechRecognizer> recognizer);
    void result(std::uint64_t session, const SpeechResult& r);
    void heardWords(const std::string& words);
    void stopEngine();
    void finish();
    void setPhase(Phase phase, std::string sentence = {});
    void log(const std::string& line) const;

    Deps m_deps;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    Phase m_phase = Phase::Idle;
    std::string m_sentence;
    double m_level = 0;
    std::string m_heard;
    std::string m_prefix;
    // The last recogniser and the locale it was made for: its model stays loaded for the next session.
    std::shared_ptr<SpeechRecognizer> m_recognizer;
    std::string m_recognizerLocale;
    std::unique_ptr<AudioCapture> m_engine;
    std::shared_ptr<SpeechRequest> m_request;
    std::unique_ptr<SpeechTask> m_task;
    bool m_sendOnStop = false;
    bool m_released = false;
    std::optional<double> m_started;
    // Counts sessions, so a level or result posted by an earlier one is dropped.
    std::uint64_t m_session = 0;
    std::optional<std::string> m_targetKey;
    std::optional<Target> m_target;
};

}  // namespace velmor
