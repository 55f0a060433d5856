#pragma once
// The installer's file work in the .claude folder besides rewriting settings.json: the relay copy
// the hook entries point to, putting a dated backup back, and moving aside the skills whose names
// clash with the engine's skills. Stateless; the installer decides when each runs.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "Velmor/hookinstall/ClaudeSettingsFile.h"
#include "shared/core/Status.h"

namespace velmor {

class HookInstallerFiles {
public:
    static constexpr const char* kMissingRelay = "The app is missing its compiled hook relay.";
    static constexpr unsigned kRelayMode = 0755;

    // Copies `relaySource` to velmor/velmor-hook in `claudeDir` with mode 0755 and deletes an old
    // velmor/velmor-hook.py. The copy replaces the old one in one rename, so a session that runs the
    // relay meanwhile finds either the old or the new program. An empty `relaySource` means the
    // application could not find its own program.
    static Status writeRelay(const std::string& claudeDir, const std::string& relaySource);

    // Puts the backup at `backupPath` in place of settings.json in `claudeDir`. Returns the backup
    // made of the file it replaced, or nullopt when there was none. The error text is the one to
    // show after "Could not put the old file back: ".
    static Result<std::optional<std::string>> restoreBackup(
        const std::string& backupPath, const std::string& claudeDir,
        const ClaudeSettingsFile::WriteOptions& options = {});

    // skills-moved-by-velmor-<yyyy-MM-dd> (local date) in `claudeDir`.
    static std::string asideFolder(const std::string& claudeDir, std::chrono::system_clock::time_point now);

    // Names in claudeDir/skills that are also skills of the engine in `userFolder` (entries of
    // engine/skills, without names beginning with "." or ending in ".md"), sorted. Folders that
    // cannot be listed give no names.
    static std::vector<std::string> findClashes(const std::string& claudeDir, const std::string& userFolder);

    // Moves skills/<name> into `asideFolder`; false when something is already there, the name is not
    // a plain name, or the move fails.
    static bool moveAside(const std::string& claudeDir, const std::string& name,
                          const std::string& asideFolder);

    // Creates `path` and its missing parents.
    static Status makeFolders(const std::string& path);
};

}  // namespace velmor
