/*
 * Reads and edits a JSON settings file directly, with the whole change done inside one call.
 * update() reads the object, lets the caller's edit alter it in memory, turns it back into text
 * and replaces the file; a failure at any step before the write leaves the file as it was.
 */
#include "Velmor/runner/DirectConfigFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include <QPointer>
#include <QTimer>

#include "Velmor/core/PathText.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/runner/RunnerConfigFile.h"
#include "Velmor/runner/VelmorJSONFile.h"
#include "shared/files/PrivateFiles.h"

namespace velmor {

DirectConfigFile::DirectConfigFile(QObject* parent) : QObject(parent) {}

std::optional<std::string> DirectConfigFile::unsafe(const std::string& path) {
    return VelmorJSONFile::unsafe(path);
}

Result<nlohmann::json> DirectConfigFile::read(const std::string& path) {
    return RunnerConfigFile::readObject(path);
}

// Drops the reason for a failed read; a caller who needs it uses read().
std::optional<nlohmann::json> DirectConfigFile::visible(const std::string& path) {
    auto got = read(path);
    if (!got) return std::nullopt;
    return std::move(got).value();
}

// A write is finished by the time update() returns, so none can be waiting.
bool DirectConfigFile::isPending(const std::string&) {
    return false;
}

// Returns nothing on success or a sentence for the user on failure, and in that case `done` is
// never called. The unnamed flag has no effect here.
std::optional<std::string> DirectConfigFile::update(const std::string& path, bool, const Edit& edit,
                                                    Completion done) {
    const std::string name = pathtext::lastComponent(path);
    nlohmann::json object = nlohmann::json::object();
    auto got = read(path);
    if (got) {
        object = std::move(got).value();
    } else if (got.status().code() != Status::Code::NotFound) {
        // Only a missing file may start from an empty object. Doing the same for one that is
        // unreadable or malformed would overwrite the user's settings.
        return got.status().message() + ", so nothing was changed. Fix it by hand, then try again.";
    }
    edit(object);
    auto text = VelmorPlaces::configData(object, path);
    if (!text) return name + " could not be made into JSON.";
    struct stat st {};
    // Keeps the permission bits of the present file, so 0600 stays 0600; a new file asks for 0644.
    unsigned mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
    Status written = writeFileAtomic(path, *text, mode);
    if (!written) return name + " could not be written: " + written.message();
    if (done) {
        // Completions never arrive before update() has returned.
        QTimer::singleShot(0, this, [done = std::move(done)] { done(Outcome::Written, {}); });
    }
    return std::nullopt;
}

std::optional<ConfigFileAccess::OwnWrite> DirectConfigFile::ownWrite(const std::string& path) {
    auto it = m_ownWrites.find(path);
    if (it == m_ownWrites.end()) return std::nullopt;
    return it->second;
}

}  // namespace velmor
