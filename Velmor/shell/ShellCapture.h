#pragma once
// The capture panel put together from the shell's objects: one capture model for the life of the
// app, its words kept while the panel is closed, saved through the chat thread's capture when the
// runner serves it, else as a document action of the sheet. The panel is made at its first show.
// Main thread.

#include <QRect>
#include <functional>
#include <memory>

namespace velmor {

class Clock;
class VelmorActions;
class VelmorCaptureModel;
class VelmorCapturePanel;
class VelmorRunner;
class VelmorThread;

class ShellCapture {
public:
    struct Deps {
        VelmorRunner& runner;
        VelmorThread& thread;
        Clock& clock;
        // The island's screen below its top bar.
        std::function<QRect()> screenArea;
        std::function<void()> startSoon;
        // Opens the Ideas page in the sheet.
        std::function<void()> seeIdeas;
    };

    explicit ShellCapture(Deps deps);
    // What it was made with, for the whole-shell test to read its seams.
    const Deps& deps() const { return m_deps; }
    ~ShellCapture();
    ShellCapture(const ShellCapture&) = delete;
    ShellCapture& operator=(const ShellCapture&) = delete;

    // Opens the panel on Idea; `actions` are the sheet's, made before the first call.
    void newIdea(VelmorActions& actions);
    // Null before the first show.
    VelmorCapturePanel* panel() const { return m_panel.get(); }

private:
    Deps m_deps;
    std::unique_ptr<VelmorCaptureModel> m_model;
    std::unique_ptr<VelmorCapturePanel> m_panel;
};

}  // namespace velmor
