#pragma once
// The words behind the capture panel: an idea or something to file, and how they are saved,
// chosen afresh at every send: through the capture verb when the runner serves "record",
// "orders" and "file", else as a document action under the key "capture". Words survive a
// closed panel and come back when an action run fails. Main thread only.

#include <QObject>
#include <functional>
#include <optional>
#include <string>

#include "Velmor/core/Clock.h"
#include "Velmor/docs/VelmorActions.h"

namespace velmor {

class VelmorCaptureModel : public QObject {
    Q_OBJECT
public:
    struct Saved {
        bool saved = false;
        std::string text;  // the saved line, or why it was not saved
    };

    struct Deps {
        VelmorActions* actions = nullptr;                         // required
        std::function<bool(const std::string&)> takes = nullptr;  // whether the runner serves a verb
        // Saves the text through the capture verb with the hint; `done` once, on the main thread.
        std::function<void(const std::string& text, const std::string& hint, std::function<void(Saved)> done)>
            capture{};
        std::function<void(const std::string&)> copy = nullptr;  // puts plain text on the clipboard
        Clock* clock = nullptr;                                  // required: the saved line's 1.2 s
    };

    static constexpr const char* kKey = "capture";

    explicit VelmorCaptureModel(Deps deps, QObject* parent = nullptr);

    VelmorActions::Verb kind() const { return m_kind; }
    void setKind(VelmorActions::Verb kind);
    const std::string& text() const { return m_text; }
    void setText(const std::string& text);
    int openCount() const { return m_openCount; }
    const std::optional<std::string>& savedLine() const { return m_savedLine; }
    const std::optional<std::string>& failure() const { return m_failure; }
    bool saving() const { return m_saving; }
    // Whether sends go through the capture verb (else as a document action).
    bool capturePath() const;

    bool send();
    bool sendToThread();
    void opened();
    void copyWords();

    std::function<void()> onSaved;

signals:
    void changed();

private:
    void watch();

    Deps m_deps;
    VelmorActions::Verb m_kind = VelmorActions::Verb::Idea;
    std::string m_text;
    std::string m_sent;
    int m_openCount = 0;
    std::optional<std::string> m_savedLine;
    std::optional<std::string> m_failure;
    bool m_saving = false;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velmor
