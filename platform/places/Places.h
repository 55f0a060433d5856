#pragma once
// Every folder the system names, computed one way for the relay, the application and the helper
// so that all three agree. The home folder comes from the password database entry of the real
// user id; the rest follows the XDG base-directory layout:
//
//   runtime      <runtime>/velmor/        velmor.sock, velmor-helper.sock, app.sock, and the
//                                         helper's shim folder <8 hex>/ with shims.sock
//   app data     $XDG_DATA_HOME/velmor/   the application's files; scripts/ holds the runner
//   helper       <app data>/helper/<8 hex>/ (HelperPlaces in shared/link names it)
//   hold root    $XDG_DATA_HOME/velmor-held-pushes/
//   logs         $XDG_STATE_HOME/velmor/logs/
//   settings     $XDG_CONFIG_HOME/velmor/Velmor.conf
//   caches       $XDG_CACHE_HOME/velmor/
//
// <runtime> is the first of $XDG_RUNTIME_DIR and /run/user/<uid> that exists, belongs to the
// user and has mode 0700, else ~/.local/state/velmor/run. A development build uses the folder
// "velmor.debug" in the runtime folder instead of "velmor", so both can run side by side.
// Computing names touches nothing; ensure() makes a folder private (0700, owned, no link).

#include <sys/types.h>
#include <optional>
#include <string>
#include <vector>

#include "shared/core/Status.h"
#include "shared/link/HelperPlaces.h"

namespace velmor {

struct PlacesEnvironment {
    std::string home;  // the account's home folder
    uid_t uid = 0;
    std::optional<std::string> xdgRuntimeDir;
    std::optional<std::string> xdgDataHome;
    std::optional<std::string> xdgStateHome;
    std::optional<std::string> xdgConfigHome;
    std::optional<std::string> xdgCacheHome;
    bool debugBuild = false;

    // The real user's entry (getpwuid_r of getuid), falling back to $HOME when the database has
    // none, and the XDG variables of this process. Relative XDG values are ignored, as the XDG
    // rules say.
    static PlacesEnvironment fromProcess();
};

class Places {
public:
    static constexpr const char* kHookSocketName = "velmor.sock";
    static constexpr const char* kHelperSocketName = HelperPlaces::kHelperSocketName;
    static constexpr const char* kAppSocketName = "app.sock";
    // sockaddr_un::sun_path holds 108 bytes including the terminating zero.
    static constexpr std::size_t kMaxSocketPathBytes = 107;

    explicit Places(PlacesEnvironment env);
    static Places forCurrentUser() { return Places(PlacesEnvironment::fromProcess()); }

    const std::string& home() const { return m_env.home; }

    // Runtime bases in the order they are tried, each followed by the app folder name. The relay
    // dials the hook socket in each existing candidate; listeners use runtimeDir().
    std::vector<std::string> runtimeCandidates() const;
    // The candidates the system gives (XDG_RUNTIME_DIR, /run/user/<uid>): all but the last, which
    // hangs from the home folder. The relay tries these before it looks the home folder up.
    std::vector<std::string> systemRuntimeCandidates() const;
    std::string runtimeDir() const;
    std::string hookSocket() const { return runtimeDir() + "/" + kHookSocketName; }
    std::string helperSocket() const { return runtimeDir() + "/" + kHelperSocketName; }
    std::string appSocket() const { return runtimeDir() + "/" + kAppSocketName; }

    std::string appData() const;
    std::string appScripts() const { return appData() + "/scripts"; }
    std::string logsDir() const;
    std::string settingsDir() const;
    std::string settingsFile() const { return settingsDir() + "/Velmor.conf"; }
    std::string cacheDir() const;
    std::string holdRoot() const;

    // The folder's anchor for ensure(): the XDG base or home it hangs from.
    std::string anchorOf(const std::string& path) const;
    // Creates (0700) and checks `path`, which must be one of the folders above or below one.
    Status ensure(const std::string& path) const;

    // True when `dir` exists, is a folder (not a link), belongs to `uid` and has mode 0700.
    static bool qualifiesAsRuntime(const std::string& dir, uid_t uid);

private:
    std::string base(const std::optional<std::string>& xdg, const char* fallback) const;
    std::string appFolderName() const { return m_env.debugBuild ? "velmor.debug" : "velmor"; }

    PlacesEnvironment m_env;
};

}  // namespace velmor
