#pragma once
// The runner files in the scripts folder: installing them and every question about them (is the
// runner there, its guard, can its sweep run, are they still this build's, which version the
// packaged runner has). The runner and its companions are copied from the package's runner
// folder; velmor-sweep is a symbolic link to the installed sweep program. Main thread only; the
// two comparisons are cached by file stamps, so asking often costs a few stat calls.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include "shared/core/Status.h"

namespace velmor {

struct VelmorRunnerFile {
    std::string name;
    std::string source;  // the file of that name in the package (for the sweep: the program)
};

struct VelmorHelperState {
    enum class Kind { NotInstalled, NeedsUpdate, Ready };
    Kind kind = Kind::NotInstalled;
    std::string reason;  // for NeedsUpdate
    // Not ready because Velmor itself was removed: there is nothing to install or update from.
    bool removed = false;
    bool operator==(const VelmorHelperState&) const = default;
};

class VelmorRunnerFiles : public QObject {
    Q_OBJECT
public:
    static constexpr const char* kRunner = "velmor-runner";
    static constexpr const char* kGuard = "velmor-guard";
    static constexpr const char* kSweep = "velmor-sweep";
    static constexpr const char* kTools = "velmor-tools";
    static constexpr const char* kCompanion = "velmor-runner.py";

    struct Locations {
        std::optional<std::string> scriptsFolder;    // where the runner files are installed
        std::optional<std::string> resourcesFolder;  // the package's data folder (holds runner/, engine/)
        std::string sweepProgram;                    // the installed velmor-sweep the link points at
        // Makes the scripts folder (0700) before an install; plain mkdir when not given.
        std::function<Status(const std::string&)> ensureFolder;
        // This program's /proc/self/exe text, " (deleted)" included; never removed when not given.
        std::function<std::string()> programLink;
    };

    explicit VelmorRunnerFiles(Locations locations, QObject* parent = nullptr);

    // Locations for this installation: the scripts folder of the places module, resources from
    // the package's data folder (packageData()), the sweep beside this program.
    static Locations installedLocations();

    void setScriptOverride(std::optional<std::string> path) { m_scriptOverride = std::move(path); }
    void setBundleOverride(std::optional<std::string> path) { m_bundleOverride = std::move(path); }

    std::optional<std::string> scriptsFolder() const { return m_locations.scriptsFolder; }
    std::optional<std::string> resourcesFolder() const;
    std::optional<std::string> runnerLocation() const;
    std::optional<std::string> runnerFolder() const;
    std::optional<std::string> bundledScript() const;
    // The packaged engine folder, when the package has one.
    std::optional<std::string> bundledEngine() const;

    bool installed() const;
    bool guardInstalled() const;
    bool sweepReady() const;
    bool sweepPresent() const;
    bool sweepDeadLink() const;
    std::optional<std::string> filesDiffer();
    std::optional<int> bundledVersion();
    // The version of the runner copy in the scripts folder; none when it is missing or unreadable.
    std::optional<int> installedVersion();
    VelmorHelperState helperState(std::optional<int> reportedVersion);
    // Whether the package this program came from was taken off the computer while it runs: its
    // program file is gone or replaced and the package's runner files are missing. An upgrade
    // replaces the program too, but leaves the runner files in place.
    bool velmorRemoved() const;
    static bool removedRule(const std::string& programLink, bool packageRunnerThere);
    std::optional<std::string> helperLine(std::optional<int> reportedVersion);
    // Installs the runner files; absent on success, else one sentence for the person. The caller
    // asks for the person's confirmation first.
    std::optional<std::string> installHelper();

    // Grows with every placing, so the runner-text cache knows to look again.
    std::uint64_t placeCount() const { return m_placeCount; }

    static std::vector<VelmorRunnerFile> helperFiles(const std::string& resourcesFolder,
                                                     const std::string& sweepProgram);
    // Stages every file in a temporary folder beside the target, then renames them in one by one,
    // so a failure leaves the old runner files as they were. Stale ".py" files are removed after.
    static Status place(const std::vector<VelmorRunnerFile>& files, const std::string& target);
    static std::optional<int> runnerVersion(const std::string& text);

signals:
    // After every install that placed the files, so what could not run without them reads again.
    void filesPlaced();

private:
    // The files' state alone, without asking whether Velmor itself is gone.
    VelmorHelperState filesState(std::optional<int> reportedVersion);

    Locations m_locations;
    std::optional<std::string> m_scriptOverride;
    std::optional<std::string> m_bundleOverride;
    struct KnownVersion {
        std::string stamp;  // path, size and change time when it was read
        std::optional<int> version;
    };
    static std::optional<int> versionOf(const std::optional<std::string>& script, KnownVersion& known);
    KnownVersion m_bundled;
    KnownVersion m_installed;
    std::string m_filesStamp;
    std::optional<std::string> m_filesAnswer;
    std::uint64_t m_placeCount = 0;
};

}  // namespace velmor
