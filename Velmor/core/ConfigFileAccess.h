#pragma once
// How the shell reads and changes a settings file (config.json). The settings model and the
// project places only talk to this interface; the application's writer is the guarded,
// runner-mediated RunnerConfigFile. Main thread only.

#include <chrono>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "shared/core/Status.h"

namespace velmor {

class ConfigFileAccess {
public:
    enum class Outcome { Written, Queued, Failed };
    // Called on the main thread, never before update() has returned; a queued write reports twice.
    using Completion = std::function<void(Outcome outcome, const std::string& sentence)>;
    using Edit = std::function<void(nlohmann::json& object)>;

    // The application's last own write of a file: its bytes and until when events showing those
    // bytes count as that write.
    struct OwnWrite {
        std::string bytes;
        std::chrono::steady_clock::time_point until;
    };

    virtual ~ConfigFileAccess() = default;

    // The file's object. A missing file is Status::Code::NotFound; any other failure is a refusal
    // whose message is the sentence to show ("config.json is a link to another file").
    virtual Result<nlohmann::json> read(const std::string& path) = 0;
    // The object as the application sees it (a pending write counting); absent when missing or refused.
    virtual std::optional<nlohmann::json> visible(const std::string& path) = 0;
    virtual bool isPending(const std::string& path) = 0;
    // Applies `edit` to the file's object and writes it. Gives the refusal sentence, or nothing
    // when the write was done or accepted.
    virtual std::optional<std::string> update(const std::string& path, bool allowDirectBeforeInstall,
                                              const Edit& edit, Completion done) = 0;
    virtual std::optional<OwnWrite> ownWrite(const std::string& path) = 0;
};

}  // namespace velmor
