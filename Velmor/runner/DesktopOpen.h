#pragma once
// Every file, folder and web address Velmor opens in another program goes through here: the
// desktop's opener (xdg-open) opens it, the file manager (FileReveal) shows a file selected. Before
// each, `fold` moves the island out of the way of the window about to appear; where no program takes
// it, `unfold` brings the island back and the caller's `refused` says so where the person is. It is
// also QDesktopServices' handler for file, http, https and mailto, so a link in a label comes here.
//
// The opener's exit status is the only answer: a status other than 0 within kJudgeSeconds of the
// start means nothing opened (xdg-open ends at once with 3 when no program is set for the type).
// An opener still running past that has shown its window: xdg-open on a desktop of its own kind
// waits for the program it started, whose own ending says nothing about the opening. The opener
// runs in a process group of its own and outlives Velmor. Main thread.

#include <QObject>
#include <QUrl>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/reveal/FileReveal.h"

namespace velmor {

class DesktopOpen : public QObject, public FileReveal {
    Q_OBJECT
public:
    static constexpr double kJudgeSeconds = 10;

    struct Deps {
        // Moves the island aside; true when it was open and is now folded.
        std::function<bool()> fold;
        // Brings the island back where it was, after a refusal of something `fold` folded for.
        std::function<void()> unfold;
        // The opener's command; the URL is added as its last word. A bare name is looked up on PATH.
        std::vector<std::string> opener = {"xdg-open"};
        // Seconds on a steady clock.
        std::function<double()> now;
        std::function<void(const std::string&)> log;
        // The file manager, given the function that opens a folder for it.
        std::function<std::unique_ptr<FileReveal>(std::function<void(const std::string&)> openFolder)> reveal;
    };

    explicit DesktopOpen(Deps deps, QObject* parent = nullptr);
    ~DesktopOpen() override;

    // Opens `url`; `refused` is called on a later turn when no program took it.
    void open(const QUrl& url, std::function<void()> refused = {});
    void reveal(const std::string& path) override;
    void openFolder(const std::string& path) override;
    // For a window another part opens itself (the runner's terminal): the same fold, and the way
    // back after a refusal.
    bool foldForWindow() { return m_deps.fold && m_deps.fold(); }
    void unfold() {
        if (m_deps.unfold) m_deps.unfold();
    }

public slots:
    // QDesktopServices' handler: the same as open() with only a log line on a refusal.
    void openLink(const QUrl& url);

private:
    void launch(const QUrl& url, bool folded, std::function<void()> refused);

    Deps m_deps;
    std::unique_ptr<FileReveal> m_reveal;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

}  // namespace velmor
