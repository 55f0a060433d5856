#pragma once
// A settings file for tests and benchmarks, written without a runner: the runner bridge's guarded
// read and a direct atomic write in the file's own key order. The application writes through
// RunnerConfigFile. A direct write is not recorded as an own write: the places reload once more.

#include <sys/stat.h>

#include <QObject>
#include <QTimer>
#include <nlohmann/json.hpp>

#include "Velmor/core/ConfigFileAccess.h"
#include "Velmor/core/PathText.h"
#include "Velmor/folder/VelmorPlaces.h"
#include "Velmor/runner/RunnerConfigFile.h"
#include "shared/files/PrivateFiles.h"

namespace velmor {

class DirectConfigFile : public QObject, public ConfigFileAccess {
public:
    explicit DirectConfigFile(QObject* parent = nullptr) : QObject(parent) {}

    Result<nlohmann::json> read(const std::string& path) override {
        return RunnerConfigFile::readObject(path);
    }

    std::optional<nlohmann::json> visible(const std::string& path) override {
        auto got = read(path);
        if (!got) return std::nullopt;
        return std::move(got).value();
    }

    bool isPending(const std::string&) override { return false; }

    std::optional<std::string> update(const std::string& path, bool, const Edit& edit,
                                      Completion done) override {
        const std::string name = pathtext::lastComponent(path);
        nlohmann::json object = nlohmann::json::object();
        auto got = read(path);
        if (got) {
            object = std::move(got).value();
        } else if (got.status().code() != Status::Code::NotFound) {
            return got.status().message() + ", so nothing was changed. Fix it by hand, then try again.";
        }
        edit(object);
        auto text = VelmorPlaces::configData(object, path);
        if (!text) return name + " could not be made into JSON.";
        struct stat st {};
        const unsigned mode = ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
        Status written = writeFileAtomic(path, *text, mode);
        if (!written) return name + " could not be written: " + written.message();
        if (done) {
            // Completions never arrive before update() has returned.
            QTimer::singleShot(0, this, [done = std::move(done)] { done(Outcome::Written, {}); });
        }
        return std::nullopt;
    }

    std::optional<OwnWrite> ownWrite(const std::string&) override { return std::nullopt; }
};

}  // namespace velmor
