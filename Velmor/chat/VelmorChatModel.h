#pragma once
// The composer's model over the draft and its pictures (ChatComposerState), and what the
// installed runner said about itself: its version and sign-in line. It sends the draft to the
// thread, takes pictures from files and the clipboard and keeps them as private files, and asks
// the runner for its version once between rechecks. Main thread.
//
// Pictures live in one private folder (mode 0700), each in a new file created exclusively with
// mode 0600 under a unique name; the folder is emptied at launch, and files that no attachment,
// queued message or running turn holds any more go when an answer ends.

#include <QObject>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QMimeData;
class QVariant;

namespace velmor {

class ChatComposerState;

class VelmorChatModel : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxAttachments = 5;
    // A larger picture is not one the AI can take; it is refused rather than read.
    static constexpr std::size_t kMaxImageBytes = 20u << 20;
    static constexpr const char* kLimitProblem = "Only images can be attached (up to 5).";

    struct Deps {
        ChatComposerState* state = nullptr;
        std::string folder;  // the private folder of the composer's pictures
        std::function<bool()> installed;
        std::function<bool(const std::string& verb)> takes;
        std::function<bool()> threadAvailable, threadRunning;
        // The pictures a queued message still holds.
        std::function<std::vector<std::string>()> held;
        // Runs the runner's "version" verb: each output line, then the exit status; false when
        // nothing started.
        std::function<bool(std::function<void(const std::string&)> onLine, std::function<void(int)> onDone)>
            runVersion;
        // PNG bytes of a picture file of any readable format, and of clipboard image data.
        std::function<std::optional<std::string>(const std::string& path)> filePng;
        std::function<std::optional<std::string>(const QVariant& image)> imagePng;
        std::function<void(const std::string&)> log;
    };

    explicit VelmorChatModel(Deps deps, QObject* parent = nullptr);
    // The picture readers come from the drawing layer, made after the model.
    void setPictureReaders(std::function<std::optional<std::string>(const std::string&)> filePng,
                           std::function<std::optional<std::string>(const QVariant&)> imagePng) {
        m_d.filePng = std::move(filePng);
        m_d.imagePng = std::move(imagePng);
    }

    bool installed() const { return m_installed; }
    const std::optional<std::string>& auth() const { return m_auth; }
    bool authOK() const { return m_authOK; }
    std::optional<int> runnerVersion() const { return m_runnerVersion; }
    ChatComposerState& state() const { return *m_d.state; }

    bool canSend() const;
    void send(bool work);
    // True when the clipboard's pictures were taken here; false: paste as usual.
    bool paste(const QMimeData& data);
    void attach(const std::vector<std::string>& paths);
    // By value: callers may pass an entry of the list this changes.
    void removeAttachment(std::string path);
    void refresh();
    void recheck();
    // The install prompt's steps: the flag as it found it, forgetting the last check, and a check.
    void setInstalled(bool installed);
    void clearCheckedVersion() { m_checkedVersion = false; }
    void runVersionCheck();

    // Removes the folder's files that nothing holds any more.
    void sweep();
    // Empties the folder; at launch, before anything is attached.
    static void empty(const std::string& folder);

signals:
    // Not for the draft's keystrokes (the state's draftChanged()): the island and the settings
    // follow this signal, and a keystroke must not redraw them.
    void changed();

private:
    bool save(const std::string& bytes, const std::string& ext);
    void checkVersion();
    void setProblem(std::optional<std::string> problem);

    Deps m_d;
    bool m_installed = false;
    std::optional<std::string> m_auth;
    bool m_authOK = false;
    std::optional<int> m_runnerVersion;
    bool m_checkedVersion = false;
    bool m_wasRunning = false;
};

}  // namespace velmor
