#pragma once
// The settings model's and the project places' way to config.json once the runner bridge exists:
// guarded reads and runner-mediated writes of VelmorJSONFile behind the shell's interface.
// Main thread only.

#include "Velmor/core/ConfigFileAccess.h"
#include "Velmor/core/GrantsAccess.h"

namespace velmor {

class VelmorGrants;
class VelmorJSONFile;

class RunnerConfigFile final : public ConfigFileAccess {
public:
    explicit RunnerConfigFile(VelmorJSONFile& file) : m_file(file) {}

    // The guarded read as a result: a missing file is NotFound, a refusal carries its sentence.
    static Result<nlohmann::json> readObject(const std::string& path);

    Result<nlohmann::json> read(const std::string& path) override;
    std::optional<nlohmann::json> visible(const std::string& path) override;
    bool isPending(const std::string& path) override;
    std::optional<std::string> update(const std::string& path, bool allowDirectBeforeInstall,
                                      const Edit& edit, Completion done) override;
    std::optional<OwnWrite> ownWrite(const std::string& path) override;

private:
    VelmorJSONFile& m_file;
};

// The application's copy of the grant keys, for the settings model.
class RunnerGrantsAccess final : public GrantsAccess {
public:
    explicit RunnerGrantsAccess(VelmorGrants& grants) : m_grants(grants) {}

    bool isGrantKey(const std::string& key) const override;
    std::optional<nlohmann::json> value(const std::string& key) const override;
    void set(const std::string& key, const std::optional<nlohmann::json>& value) override;

private:
    VelmorGrants& m_grants;
};

}  // namespace velmor
