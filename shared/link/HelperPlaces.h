#pragma once
// The helper's private folder and the places no AI session may reach, computed the same way by
// the application and by the helper from facts both know, so they agree without exchanging them.
//
// Helper folder: the application data folder (realpath, as given when that fails), "/helper/",
// then 8 lowercase hex characters: the first four bytes of SHA-256 of the canonical socket path
// (the socket's folder resolved with realpath, "/", its last component). Another socket path,
// so another copy of the application, gets a folder of its own.
//
// Shim folder: the same 8 hex characters as a folder beside the helper socket, in the runtime
// folder. It holds the shims' socket and the session keys; a socket's path has at most 107 bytes,
// which a long data folder would pass, and the runtime folder is private and closed to sessions.
//
// Pure functions of their arguments and of the file system's links; any thread.

#include <string>
#include <vector>

namespace velmor {

class HelperPlaces {
public:
    // The helper socket's name in the runtime folder (Places::helperSocket uses it too).
    static constexpr const char* kHelperSocketName = "velmor-helper.sock";

    // Where the closed places hang from. The runtime folder holds both sockets.
    struct Roots {
        std::string dataDir;     // $XDG_DATA_HOME/velmor: the application's files, checked/, Notes/
        std::string configDir;   // $XDG_CONFIG_HOME/velmor: settings and the kept grants
        std::string runtimeDir;  // <runtime>/velmor, or the helper socket's folder on the helper's side
    };

    static std::string canonicalSocketPath(const std::string& socketPath);
    static std::string helperFolder(const std::string& dataDir, const std::string& appSocket);
    static std::string shimFolder(const std::string& appSocket);
    // In this order: the helper folder for the runtime folder's helper socket, the runtime folder,
    // the data folder, the config folder; each resolved with realpath where it exists.
    static std::vector<std::string> denied(const Roots& roots);
};

}  // namespace velmor
