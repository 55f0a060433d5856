#pragma once
// The app's one voice input as the words boxes see it: its phase, its level, the reason it cannot
// start, and the key of the field it was last started into. That key stays after input ends (or
// fails to start), so the box that asked shows the reason and no other box does. The voice service
// itself lives above the documents; the shell hands it over as functions. Main thread.

#include <QObject>
#include <functional>
#include <optional>
#include <string>

namespace velmor {

class VelmorTalkInput : public QObject {
    Q_OBJECT
public:
    enum class Phase { Idle, Asking, Listening, Unavailable };

    // A field that voice input fills: what it holds now, and how to write into it.
    struct Target {
        std::string key;
        std::function<std::string()> get;
        std::function<void(const std::string&)> set;
    };

    struct Voice {
        std::function<Phase()> phase;
        std::function<double()> level;
        // The field being filled now; none for the chat's own draft.
        std::function<std::optional<std::string>()> target;
        // Why voice cannot start, while the phase says unavailable.
        std::function<std::string()> reason;
        std::function<void(Target)> begin;
        std::function<void(bool send)> end;
    };

    // What a box says when the app has no voice service at all.
    static constexpr const char* kNotHere =
        "Voice input is not available on this system. Typing still works.";

    explicit VelmorTalkInput(Voice voice, QObject* parent = nullptr);
    ~VelmorTalkInput() override;

    Phase phase() const;
    double level() const;
    std::string reason() const;
    const std::optional<std::string>& targetKey() const { return m_key; }
    bool listening() const;
    // The sentence when there is no voice input to start at all; none when there is.
    std::optional<std::string> unavailableHere() const;

    void begin(Target target);
    void end(bool send);

public slots:
    // The voice service changed: a start (asking or listening) names the field it fills.
    void voiceChanged();

signals:
    void changed();
    // Only the level moved (many times a second while listening).
    void levelChanged();

private:
    Voice m_voice;
    std::optional<std::string> m_key;
};

}  // namespace velmor
