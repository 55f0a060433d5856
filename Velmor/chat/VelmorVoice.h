#pragma once
// The app's one voice input: while a button is held (or latched) it listens and writes the words
// live into one field, the chat draft or a field a caller names, and on release may send the
// chat draft. It publishes a phase (idle, asking, listening, or unavailable with a sentence) and
// a smoothed input level from 0 to 1. Main thread only; changes are published with changed().

#include <QObject>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Velmor/core/Clock.h"

namespace velmor {

class ChatComposerState;
class SpeechInput;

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

    struct Deps {
        SpeechInput* speech = nullptr;
        ChatComposerState* composer = nullptr;
        Clock* clock = nullptr;
        std::string locale = "en_US";
        // Steps the island aside while the system asks (true) and back (false).
        std::function<void(bool on, const std::string& reason)> stepAside;
        std::function<void(const std::string&)> log;
    };

    explicit VelmorVoice(Deps deps, QObject* parent = nullptr);
    ~VelmorVoice() override;

    Phase phase() const { return m_phase; }
    const std::string& sentence() const { return m_sentence; }
    double level() const { return m_level; }
    const std::string& heard() const { return m_heard; }
    const std::optional<std::string>& targetKey() const { return m_targetKey; }

    void begin(std::optional<Target> target);
    void end(bool send);

    // The level's next value for a buffer's loudness.
    static double nextLevel(double level, double loudness);

signals:
    void changed();

private:
    void askAndStart();
    void start();
    void heardWords(const std::string& words);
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
    bool m_sendOnStop = false;
    bool m_released = false;
    std::optional<double> m_started;
    std::uint64_t m_session = 0;
    std::optional<std::string> m_targetKey;
    std::optional<Target> m_target;
};

}  // namespace velmor
