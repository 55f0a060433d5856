/*
 * Turns the runner-side JSON file and grants objects into the shell's ConfigFileAccess and
 * GrantsAccess interfaces. Both adapters hold nothing but a reference, so the file or grants
 * object must outlive them. Calls go straight through; the work done here is translation of read
 * kinds into a Result, of write results into an Outcome, and of a wall-clock deadline into a
 * steady one.
 */
#include "Velmor/runner/RunnerConfigFile.h"

#include <QDateTime>
#include <algorithm>
#include <nlohmann/json.hpp>

#include "Velmor/runner/VelmorGrants.h"
#include "Velmor/runner/VelmorJSONFile.h"

namespace velmor {

Result<nlohmann::json> RunnerConfigFile::read(const std::string& path) {
    return readObject(path);
}

Result<nlohmann::json> RunnerConfigFile::readObject(const std::string& path) {
    auto r = VelmorJSONFile::read(path);
    switch (r.kind) {
        case VelmorJSONFile::Read::Kind::Found:
            return std::move(r.object);
        case VelmorJSONFile::Read::Kind::Missing:
            // The path stands in when no reason was given, so a NotFound still has a sentence to
            // show.
            return Status::notFound(r.reason.empty() ? path + " is missing" : r.reason);
        case VelmorJSONFile::Read::Kind::Refused:
            break;
    }
    // Refused leaves the switch to end here, which also gives the function a return on every path.
    return Status::denied(r.reason);
}

std::optional<nlohmann::json> RunnerConfigFile::visible(const std::string& path) {
    return m_file.visible(path);
}

bool RunnerConfigFile::isPending(const std::string& path) {
    return m_file.isPending(path);
}

std::optional<std::string> RunnerConfigFile::update(const std::string& path, bool allowDirectBeforeInstall,
                                                    const Edit& edit, Completion done) {
    // The caller's completion may be empty, so the wrapper tests it when the result arrives. A
    // sentence goes along with Failed alone; Written and Queued pass an empty one.
    return m_file.update(path, allowDirectBeforeInstall, edit,
                         [done = std::move(done)](VelmorSettingResult result) {
                             if (!done) return;
                             switch (result.kind) {
                                 case VelmorSettingResult::Kind::Written:
                                     done(Outcome::Written, {});
                                     break;
                                 case VelmorSettingResult::Kind::Queued:
                                     done(Outcome::Queued, {});
                                     break;
                                 case VelmorSettingResult::Kind::Failed:
                                     done(Outcome::Failed, result.sentence);
                                     break;
                             }
                         });
}

std::optional<ConfigFileAccess::OwnWrite> RunnerConfigFile::ownWrite(const std::string& path) {
    auto own = m_file.ownWrite(path);
    if (!own) return std::nullopt;
    // The runner's record counts in wall time; the watcher compares on the steady clock.
    const qint64 leftMs = std::max<qint64>(0, QDateTime::currentDateTime().msecsTo(own->until));
    // A deadline 1500 ms ahead becomes steady now plus 1500 ms. One that passed 200 ms ago is
    // raised from -200 to 0, so it ends now.
    return OwnWrite{own->bytes, std::chrono::steady_clock::now() + std::chrono::milliseconds(leftMs)};
}

bool RunnerGrantsAccess::isGrantKey(const std::string& key) const {
    const auto& keys = VelmorGrants::keys();
    return std::find(keys.begin(), keys.end(), key) != keys.end();
}

std::optional<nlohmann::json> RunnerGrantsAccess::value(const std::string& key) const {
    return m_grants.value(key);
}

void RunnerGrantsAccess::set(const std::string& key, const std::optional<nlohmann::json>& value) {
    m_grants.set(key, value);
}

}  // namespace velmor
