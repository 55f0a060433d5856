/*
 * Decides when the draft may be sent, turns pasted or chosen pictures into files of one folder,
 * and collects what the runner reports about itself. Both picture routes, paste() and attach(),
 * end in save(), which hands a path to the shared ChatComposerState after the file is fully
 * written. The draft, the attachment list and the problem text live in that state, so each method
 * here reads them afresh instead of keeping copies. When the state goes from running to idle, a
 * deferred sweep() deletes the pictures nothing holds.
 */
#include "Velmor/chat/VelmorChatModel.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <QDateTime>
#include <QMimeData>
#include <QMimeDatabase>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <set>

#include "Velmor/chat/ChatComposerState.h"
#include "Velmor/runner/VelmorChatStream.h"
#include "Velmor/runner/VelmorRunnerEnding.h"
#include "shared/files/PrivateFiles.h"
#include "shared/files/UniqueFd.h"
#include "shared/files/WriteAll.h"

namespace velmor {
namespace {

// Extensions whose bytes attach() first tries to store unchanged; other pictures go through the
// filePng converter. Written in lower case without the dot, the form lowerExtension() returns.
const std::set<std::string> kImageTypes = {"png", "jpg", "jpeg", "gif", "webp"};

std::string lowerExtension(const std::string& path) {
    auto ext = std::filesystem::path(path).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    // The unsigned char parameter is needed because tolower() is undefined for the negative values
    // a plain char may hold.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// Judges by the name alone, as MatchExtension keeps Qt from reading the file. A type outside the
// set, such as "tiff", counts through its MIME name and is converted later in attach().
bool isImageFile(const std::string& path) {
    const auto ext = lowerExtension(path);
    if (ext.empty()) return false;
    if (kImageTypes.count(ext)) return true;
    const auto type =
        QMimeDatabase().mimeTypeForFile(QString::fromStdString(path), QMimeDatabase::MatchExtension);
    return type.isValid() && type.name().startsWith(QLatin1String("image/"));
}

// A whole decimal number with an optional sign, nothing else.
std::optional<int> wholeNumber(const std::string& text) {
    std::string_view s = text;
    // from_chars() reads a minus sign but no plus sign, so "+12" must lose its plus to give 12.
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    if (s.empty() || (s[0] == '-' && s.size() == 1)) return std::nullopt;
    int v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end check refuses "12a", of which from_chars() would read the 12; a number too large for
    // int is refused through ec.
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

}  // namespace

// The state pointer is used unchecked here and in the other methods, so it must be set and must
// outlive the model.
VelmorChatModel::VelmorChatModel(Deps deps, QObject* parent) : QObject(parent), m_d(std::move(deps)) {
    m_installed = m_d.installed && m_d.installed();
    connect(m_d.state, &ChatComposerState::changed, this, [this] {
        const bool running = m_d.state->running();
        // After the turn's own ending has run: a failed turn gives its pictures back first.
        if (m_wasRunning && !running)
            QTimer::singleShot(0, this, [this] {
                // Asked again because another turn may have started between the signal and this
                // queued call.
                if (!m_d.state->running()) sweep();
            });
        // Updated before changed() goes out: a slot that alters the state enters this handler
        // again and must not see the same ending twice.
        m_wasRunning = running;
        emit changed();
    });
}

// A missing takes function counts as a refusal of the verb. A draft of blanks alone does not count
// as words, yet one attachment is enough to send without any.
bool VelmorChatModel::canSend() const {
    if (!m_installed) return false;
    for (const char* verb : {"record", "orders", "file"})
        if (!m_d.takes || !m_d.takes(verb)) return false;
    const auto& draft = m_d.state->draft();
    const bool words = draft.find_first_not_of(" \t\r\n\v\f") != std::string::npos;
    return words || !m_d.state->attachments().empty();
}

void VelmorChatModel::send(bool work) {
    if (!canSend()) return;
    // The thread is asked only while this composer has no running turn. A missing threadAvailable
    // counts as not available, a missing threadRunning as idle.
    if (!m_d.state->running()) {
        const bool available = m_d.threadAvailable && m_d.threadAvailable();
        if (!available || (m_d.threadRunning && m_d.threadRunning())) return;
    }
    m_d.state->setProblem(std::nullopt);
    m_d.state->send(work);
}

// The order of the tests decides what a mixed clipboard means: local files first, then text, then
// image data. Text beats image data, so a copied passage that also carries a rendered picture is
// pasted as words. A picture refused with a problem still returns true, which keeps the caller
// from pasting it a second way.
bool VelmorChatModel::paste(const QMimeData& data) {
    if (data.hasUrls()) {
        std::vector<std::string> files;
        for (const auto& url : data.urls())
            if (url.isLocalFile()) files.push_back(url.toLocalFile().toStdString());
        if (!files.empty()) {
            std::vector<std::string> images;
            for (auto& f : files)
                if (isImageFile(f)) images.push_back(std::move(f));
            if (images.empty()) return false;
            attach(images);
            return true;
        }
    }
    if (data.hasText()) return false;
    if (!data.hasImage() || !m_d.imagePng) return false;
    auto png = m_d.imagePng(data.imageData());
    if (!png) return false;
    if (png->size() > kMaxImageBytes) {
        setProblem("This picture is too large to attach.");
        return true;
    }
    if (m_d.state->attachments().size() >= kMaxAttachments) {
        // Said plainly, as a sixth file is.
        setProblem(kLimitProblem);
        return true;
    }
    save(*png, "png");
    return true;
}

// The limit is tested in each round because save() lengthens the list: with four pictures attached
// and three paths given, the first is taken and two are skipped.
void VelmorChatModel::attach(const std::vector<std::string>& paths) {
    std::size_t skipped = 0;
    std::optional<std::string> failure;
    for (const auto& path : paths) {
        if (m_d.state->attachments().size() >= kMaxAttachments) {
            ++skipped;
            continue;
        }
        const auto ext = lowerExtension(path);
        if (kImageTypes.count(ext)) {
            // If this read yields nothing, the file is not given up yet but falls through to the
            // converter below.
            auto bytes = readFileLimited(path, kMaxImageBytes);
            if (bytes) {
                // The reason is copied out of the state now, since the setProblem() after the loop
                // replaces it.
                if (!save(*bytes, ext == "jpeg" ? "jpg" : ext)) failure = m_d.state->problem();
                continue;
            }
        }
        std::optional<std::string> png;
        std::error_code ec;
        const auto size = std::filesystem::file_size(path, ec);
        // The size is checked before converting, so that a huge file is never decoded, and again
        // afterwards, because a PNG can be larger than its source.
        if (!ec && size <= kMaxImageBytes && m_d.filePng) png = m_d.filePng(path);
        if (png && png->size() <= kMaxImageBytes) {
            if (!save(*png, "png")) failure = m_d.state->problem();
            continue;
        }
        ++skipped;
    }
    // A failed write keeps its own reason rather than being hidden by the count.
    if (skipped)
        setProblem(kLimitProblem);
    else
        setProblem(failure);
}

// Makes the folder, creates a fresh file, writes it and then attaches it. A failure leaves its
// reason in the state, except at the attachment limit, which returns false silently; callers test
// that limit first.
bool VelmorChatModel::save(const std::string& bytes, const std::string& ext) {
    if (m_d.state->attachments().size() >= kMaxAttachments) return false;
    // The cache folder above may not be there yet; the pictures' own folder is made private.
    const std::string above = std::filesystem::path(m_d.folder).parent_path().string();
    std::error_code ignored;
    std::filesystem::create_directories(above, ignored);
    const auto made = ensurePrivateDir(above, m_d.folder);
    const std::string stamp =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd-HHmmss")).toStdString();
    std::string name, path;
    UniqueFd fd;
    int err = made ? 0 : EACCES;
    // The count plus one first, as before; a name taken by another picture moves on to the next.
    for (std::size_t n = m_d.state->attachments().size() + 1; made && n < 1000; ++n) {
        // With two pictures attached the first try ends in "-3.png"; if that name exists, "-4.png"
        // follows, up to 999.
        name = stamp + "-" + std::to_string(n) + "." + ext;
        path = m_d.folder + "/" + name;
        fd = UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd.valid()) break;
        err = errno;
        // Only a taken name is worth another try; a full disk or a denied folder would fail for
        // the next number as well.
        if (err != EEXIST) break;
    }
    // Reports the step that failed: the write if a file was opened, the open if the folder was
    // made, otherwise the folder.
    Status wrote = fd.valid() ? writeAll(fd.get(), bytes) : made ? Status::fromErrno(err, name) : made;
    if (!wrote) {
        // A partly written file goes at once; its path has not been attached yet, so nothing
        // refers to it.
        if (fd.valid()) ::unlink(path.c_str());
        setProblem("Could not save the screenshot: " + wrote.message());
        return false;
    }
    m_d.state->attach({path});
    if (m_d.log)
        m_d.log("Velmor chat: screenshot saved " + name + " (" + std::to_string(bytes.size() / 1024) +
                " KB)");
    return true;
}

// Every equal entry leaves the list. A picture from elsewhere is merely detached, and the folder
// test compares path text without resolving links.
void VelmorChatModel::removeAttachment(std::string path) {
    auto list = m_d.state->attachments();
    list.erase(std::remove(list.begin(), list.end(), path), list.end());
    m_d.state->setAttachments(std::move(list));
    // Only a file of our own folder is ever deleted.
    if (std::filesystem::path(path).parent_path() == std::filesystem::path(m_d.folder))
        ::unlink(path.c_str());
}

// Paths are compared as whole strings, so held() must report them exactly as save() built them.
void VelmorChatModel::sweep() {
    std::set<std::string> keep(m_d.state->attachments().begin(), m_d.state->attachments().end());
    if (m_d.held)
        for (auto& p : m_d.held()) keep.insert(std::move(p));
    std::error_code ec;
    // The error-code forms make a missing folder an empty loop instead of an exception. A failed
    // remove does not end the loop, as increment() sets ec anew before the condition reads it.
    for (std::filesystem::directory_iterator it(m_d.folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!keep.count(it->path().string())) std::filesystem::remove(it->path(), ec);
    }
}

void VelmorChatModel::empty(const std::string& folder) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        std::filesystem::remove_all(it->path(), ec);
}

void VelmorChatModel::setProblem(std::optional<std::string> problem) {
    m_d.state->setProblem(std::move(problem));
}

// The mark is set before the check starts, so another refresh() while the runner is still
// answering does not start it twice. While nothing is installed the mark stays clear, and the
// first refresh() after an install runs the check.
void VelmorChatModel::refresh() {
    m_installed = m_d.installed && m_d.installed();
    emit changed();
    if (m_installed && !m_checkedVersion) {
        m_checkedVersion = true;
        checkVersion();
    }
}

void VelmorChatModel::recheck() {
    m_installed = m_d.installed && m_d.installed();
    m_checkedVersion = false;
    emit changed();
    if (m_installed) {
        m_checkedVersion = true;
        checkVersion();
    }
}

void VelmorChatModel::setInstalled(bool installed) {
    if (m_installed == installed) return;
    m_installed = installed;
    emit changed();
}

void VelmorChatModel::runVersionCheck() {
    m_checkedVersion = true;
    checkVersion();
}

// Each recognised line updates its field and emits changed() at once, without waiting for the
// exit. Earlier answers stay in place until a new line replaces them.
void VelmorChatModel::checkVersion() {
    if (!m_d.runVersion) return;
    // The callbacks may run after the model is gone; the QPointer is null by then and they return
    // early.
    QPointer<VelmorChatModel> self(this);
    m_d.runVersion(
        [self](const std::string& line) {
            if (!self) return;
            const VelmorChatLine parsed = VelmorChatStream::parse(line);
            const auto* r = parsed.as<VelmorChatLine::Runner>();
            if (!r) return;
            if (r->key == "VERSION") {
                // A value that is no whole number clears the version, which the log then shows as
                // "?".
                self->m_runnerVersion = wholeNumber(r->value);
            } else if (r->key == "AUTH") {
                self->m_auth = VelmorRunnerEnding::shown(r->value);
                self->m_authOK = true;
            } else if (r->key == "REFUSED") {
                self->m_auth = "Refused: " + VelmorRunnerEnding::shown(r->value);
                self->m_authOK = false;
            } else {
                // Other keys change nothing here, so they return before changed() and cause no
                // redraw.
                return;
            }
            emit self->changed();
        },
        [self](int status) {
            if (!self || !self->m_d.log) return;
            self->m_d.log(
                "Velmor chat: runner version " +
                (self->m_runnerVersion ? std::to_string(*self->m_runnerVersion) : std::string("?")) + ", " +
                self->m_auth.value_or("no auth line") + ", exit " + std::to_string(status));
        });
}

}  // namespace velmor
