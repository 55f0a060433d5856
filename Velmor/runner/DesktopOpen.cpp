/*
 * Hands URLs to the desktop's opener as a separate process and judges from its ending whether
 * anything opened. Links from QDesktopServices and calls to open() or openFolder() fold the island
 * first and meet in launch(), which carries the fold's result along so that a refusal can undo it.
 * Showing a file goes to the file manager object when there is one, otherwise launch() opens the
 * parent folder.
 */
#include "Velmor/runner/DesktopOpen.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTimer>
#include <utility>

#include "Velmor/core/AppLog.h"
#include "Velmor/runner/RunnerProcess.h"

namespace velmor {
namespace {

constexpr const char* kSchemes[] = {"file", "http", "https", "mailto"};

// What the log may say of a URL: its scheme, or a file's extension; never the path itself.
std::string shownInLog(const QUrl& url) {
    if (url.isLocalFile()) return loggedPath(url.toLocalFile().toStdString());
    return "a " + url.scheme().toStdString() + " link";
}

}  // namespace

DesktopOpen::DesktopOpen(Deps deps, QObject* parent) : QObject(parent), m_deps(std::move(deps)) {
    if (m_deps.reveal) {
        m_reveal = m_deps.reveal([this](const std::string& folder) {
            // The file manager did not answer: its folder opens instead, the island already folded.
            launch(QUrl::fromLocalFile(QString::fromStdString(folder)), false, {});
        });
    }
    // QDesktopServices calls the handler by its name, so openLink must stay a slot that takes one
    // QUrl. It also keeps a plain pointer to this object, which is why the destructor unsets the
    // same schemes.
    for (const char* scheme : kSchemes) QDesktopServices::setUrlHandler(scheme, this, "openLink");
}

DesktopOpen::~DesktopOpen() {
    for (const char* scheme : kSchemes) QDesktopServices::unsetUrlHandler(scheme);
}

void DesktopOpen::open(const QUrl& url, std::function<void()> refused) {
    // True only when this call folded an open island; one that was already folded is left so after
    // a refusal.
    const bool folded = m_deps.fold && m_deps.fold();
    launch(url, folded, std::move(refused));
}

void DesktopOpen::openLink(const QUrl& url) {
    open(url);
}

void DesktopOpen::reveal(const std::string& path) {
    if (m_deps.fold) m_deps.fold();
    if (m_reveal) {
        m_reveal->reveal(path);
        return;
    }
    // Opens the folder around the file: "/a/b.txt" gives "/a". Passing false means a refusal here
    // does not unfold the island.
    launch(QUrl::fromLocalFile(QFileInfo(QString::fromStdString(path)).path()), false, {});
}

void DesktopOpen::openFolder(const std::string& path) {
    open(QUrl::fromLocalFile(QString::fromStdString(path)));
}

void DesktopOpen::launch(const QUrl& url, bool folded, std::function<void()> refused) {
    auto log = [this](const std::string& line) {
        if (m_deps.log) m_deps.log("Velmor open: " + line);
    };
    std::weak_ptr<bool> alive = m_alive;
    auto refuse = [this, alive, folded, refused = std::move(refused)] {
        // The opener can end after this object is gone, so the weak pointer is checked before any
        // member is touched. The island comes back before `refused` runs, so its message finds the
        // island in place.
        if (!alive.lock()) return;
        if (folded && m_deps.unfold) m_deps.unfold();
        if (refused) refused();
    };
    std::vector<std::string> words = m_deps.opener;
    if (words.empty() || !url.isValid()) {
        log("nothing to open with");
        QTimer::singleShot(0, this, refuse);
        return;
    }
    if (words.front().find('/') == std::string::npos) {
        const QString found = QStandardPaths::findExecutable(QString::fromStdString(words.front()));
        if (found.isEmpty()) {
            log("no " + words.front() + " on this computer");
            QTimer::singleShot(0, this, refuse);
            return;
        }
        words.front() = found.toStdString();
    }
    words.push_back(url.isLocalFile() ? url.toLocalFile().toStdString()
                                      : url.toString(QUrl::FullyEncoded).toStdString());
    const std::string what = shownInLog(url);
    const double started = m_deps.now ? m_deps.now() : 0;
    log("handed " + what + " to the desktop");
    RunnerProcess::launch(
        words.front(), words, std::nullopt, [](const std::string&) {},
        [this, alive, started, what, refuse](const VelmorRunnerEnding& ending) {
            if (!alive.lock()) return;
            const double took = (m_deps.now ? m_deps.now() : 0) - started;
            const std::string status = " (exit " + std::to_string(ending.status) + ")";
            // Exit 3 after 0.2 seconds is a refusal, while exit 1 after 40 seconds is only logged.
            // Without a clock `took` is 0, so any status other than 0 refuses.
            if (ending.status == 0 || took > kJudgeSeconds) {
                if (m_deps.log) m_deps.log("Velmor open: the desktop's opener ended" + status);
                return;
            }
            if (m_deps.log) m_deps.log("Velmor open: nothing opened " + what + status);
            refuse();
        });
}

}  // namespace velmor
